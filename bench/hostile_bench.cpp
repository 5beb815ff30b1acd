// Google Benchmark of what the hostile-file defences cost and save:
//   refuse/scans_20000     convert() of a progressive file with 20,000 scans (refused)
//   prescan/progressive    count_scans on a progressive 6000 x 4000 photograph (corpus 000
//                          made progressive with jpegtran), beside
//   convert/progressive    the whole conversion of that file
//   frame_order/move       moving the frame header before the tables of a preview header
//
//   build/default/bench/hostile_bench [--benchmark_filter=...]
// For the time the 20,000-scan file takes without a limit: djpeg -outfile /dev/null FILE,
// with the file from --write-hostile=FILE.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "image/file_stream.h"
#include "image/frame_order.h"
#include "image/jpeg_decode.h"
#include "image/scan_count.h"
#include "prep/convert.h"
#include "support/hostile_jpeg.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace zorv;

namespace {

fs::path scratch(const std::string& name) {
    return fs::temp_directory_path() / ("zorv-hostile-" + std::to_string(::getpid()) + name);
}

void refuse_scans(benchmark::State& state, const fs::path& file) {
    const fs::path out = scratch("-out.jpg");
    for (auto _ : state) {
        auto size = prep::convert(file, out);
        if (size) state.SkipWithError("the file was not refused");
        benchmark::DoNotOptimize(size);
    }
    fs::remove(out);
}

void prescan(benchmark::State& state, const fs::path& file) {
    for (auto _ : state) {
        auto in = image::InputFile::open(file, 8192);
        auto scans = image::count_scans(*in, image::kMaxScans);
        if (!scans) state.SkipWithError(scans.error().c_str());
        benchmark::DoNotOptimize(scans);
    }
}

void convert_file(benchmark::State& state, const fs::path& file) {
    const fs::path out = scratch("-out.jpg");
    for (auto _ : state) {
        auto size = prep::convert(file, out);
        if (!size) state.SkipWithError(size.error().c_str());
        benchmark::DoNotOptimize(size);
    }
    fs::remove(out);
}

void frame_order(benchmark::State& state) {
    const std::string header = test::segment(0xDB, std::string(65, '\1')) +
                               test::segment(0xDB, std::string(65, '\2')) +
                               test::segment(0xC0, std::string(15, '\3'));
    std::string bytes = header;
    for (auto _ : state) {
        bytes = header;
        benchmark::DoNotOptimize(image::move_frame_header_before_tables(
            reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string hostile = test::progressive_with_extra_scans(20000, 1200, 800);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--write-hostile=", 16) == 0) {
            test::write_bytes(argv[i] + 16, hostile);
            return 0;
        }
    }
    const fs::path hostile_file = scratch("-scans.jpg");
    test::write_bytes(hostile_file, hostile);
    benchmark::RegisterBenchmark("refuse/scans_20000", refuse_scans, hostile_file)
        ->Unit(benchmark::kMillisecond);

    const fs::path photo = fs::path(ZORV_CORPUS_DIR) / "large" / "000.jpg";
    const fs::path progressive = scratch("-progressive.jpg");
    const std::string make = "jpegtran -progressive -copy all -outfile '" + progressive.string() +
                             "' '" + photo.string() + "' 2>/dev/null";
    if (fs::exists(photo) && std::system(make.c_str()) == 0) {
        benchmark::RegisterBenchmark("prescan/progressive", prescan, progressive)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("convert/progressive", convert_file, progressive)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("frame_order/move", frame_order);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove(hostile_file);
    fs::remove(progressive);
    return 0;
}
