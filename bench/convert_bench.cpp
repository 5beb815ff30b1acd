// Google Benchmark of zorv::prep::convert on the corpus that bench/corpus.sh builds: one
// benchmark per large image (convert/NNN.jpg), one for all small images (the copy), and the
// stages of the bridge's path on the first large image (decode at the reduced scale, Lanczos3,
// orientation, encoding), so a change in one stage shows where it belongs.
//
//   build/default/bench/convert_bench [--benchmark_filter=...]
//   ZORV_CORPUS=/some/dir build/default/bench/convert_bench    (a corpus elsewhere)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/file_stream.h"
#include "image/jpeg_decode.h"
#include "image/jpeg_encode.h"
#include "image/picture_ops.h"
#include "prep/convert.h"

namespace fs = std::filesystem;
using namespace zorv;

namespace {

fs::path corpus_dir() {
    const char* dir = std::getenv("ZORV_CORPUS");
    return dir != nullptr ? fs::path(dir) : fs::path(ZORV_CORPUS_DIR);
}

std::vector<fs::path> images_in(const fs::path& dir) {
    std::vector<fs::path> images;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        if (entry.path().extension() == ".jpg") images.push_back(entry.path());
    }
    std::sort(images.begin(), images.end());
    return images;
}

fs::path scratch_file() {
    return fs::temp_directory_path() / ("zorv-bench-" + std::to_string(::getpid()) + ".jpg");
}

void convert_one(benchmark::State& state, const fs::path& image) {
    const fs::path out = scratch_file();
    for (auto _ : state) {
        auto size = prep::convert(image, out);
        if (!size) {
            state.SkipWithError(size.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(size);
    }
    fs::remove(out);
}

void convert_all(benchmark::State& state, const std::vector<fs::path>& images) {
    const fs::path out = scratch_file();
    for (auto _ : state) {
        for (const fs::path& image : images) {
            auto size = prep::convert(image, out);
            if (!size) state.SkipWithError(size.error().c_str());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(images.size()));
    fs::remove(out);
}

image::DecodedJpeg decode_scaled(const fs::path& path) {
    auto file = image::InputFile::open(path, std::size_t{256} << 10);
    image::JpegDecodeOptions options;
    options.min_long_edge = 1000;
    auto decoded = image::decode_jpeg(*file, options);
    return std::move(*decoded);
}

void register_stages(const fs::path& image) {
    benchmark::RegisterBenchmark("stage/decode_scaled", [image](benchmark::State& state) {
        for (auto _ : state)
            benchmark::DoNotOptimize(decode_scaled(image));
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("stage/lanczos3", [image](benchmark::State& state) {
        image::DecodedJpeg decoded = decode_scaled(image);
        const image::Size target = image::fit_within(decoded.stored, 1000);
        for (auto _ : state) {
            image::Picture copy;
            copy.model = decoded.picture.model;
            for (const image::Plane& p : decoded.picture.planes) {
                image::Plane c = image::make_plane(p.width, p.height, p.stride, p.height);
                std::copy(p.data.get(), p.data.get() + p.stride * p.height, c.data.get());
                c.extent_width = p.extent_width;
                c.extent_height = p.extent_height;
                copy.planes.push_back(std::move(c));
            }
            benchmark::DoNotOptimize(image::resample_picture(std::move(copy), target));
        }
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("stage/orient_6", [image](benchmark::State& state) {
        image::DecodedJpeg decoded = decode_scaled(image);
        const image::Picture small = image::resample_picture(
            std::move(decoded.picture), image::fit_within(decoded.stored, 1000));
        for (auto _ : state) {
            image::Picture copy;
            for (const image::Plane& p : small.planes) {
                image::Plane c = image::make_plane(p.width, p.height);
                std::copy(p.data.get(), p.data.get() + p.stride * p.height, c.data.get());
                copy.planes.push_back(std::move(c));
            }
            benchmark::DoNotOptimize(image::orient_picture(std::move(copy), 6));
        }
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("stage/encode_q62", [image](benchmark::State& state) {
        image::DecodedJpeg decoded = decode_scaled(image);
        const image::Picture small = image::resample_picture(
            std::move(decoded.picture), image::fit_within(decoded.stored, 1000));
        const fs::path out = scratch_file();
        for (auto _ : state) {
            auto file = image::OutputFile::create(out, std::size_t{64} << 10);
            benchmark::DoNotOptimize(image::encode_jpeg(small, 62, decoded.icc_profile, *file));
            benchmark::DoNotOptimize(file->close());
        }
        fs::remove(out);
    })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path corpus = corpus_dir();
    const std::vector<fs::path> large = images_in(corpus / "large");
    const std::vector<fs::path> small = images_in(corpus / "small");
    if (large.empty()) {
        std::fprintf(stderr, "No images in %s/large: run bench/corpus.sh first.\n", corpus.c_str());
        return 1;
    }
    for (const fs::path& image : large) {
        benchmark::RegisterBenchmark(("convert/" + image.filename().string()).c_str(),
                                     [image](benchmark::State& s) { convert_one(s, image); })
            ->Unit(benchmark::kMillisecond);
    }
    if (!small.empty()) {
        benchmark::RegisterBenchmark("convert_small/all", [small](benchmark::State& s) {
            convert_all(s, small);
        })->Unit(benchmark::kMillisecond);
    }
    register_stages(large.front());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
