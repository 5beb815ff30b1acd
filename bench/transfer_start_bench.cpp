// start() on a 5,000-image gallery: load_package (manifest parse, every path canonicalised and
// checked), bind on 127.0.0.1, token and QR code. The earlier session's stop and join are not
// timed; they belong to the replaced session, not to starting this one.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "common/uuid.h"
#include "prep/manifest.h"
#include "transfer/package.h"
#include "transfer/pairing_link.h"
#include "transfer/qr_svg.h"
#include "transfer/transfer.h"

namespace {

namespace fs = std::filesystem;
using namespace zorv;

constexpr std::size_t kImages = 5000;

// A gallery of kImages small files with a manifest as the preparation writes it, made once.
class Gallery {
  public:
    Gallery() {
        std::string pattern = (fs::temp_directory_path() / "zorv-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir_ = pattern;
        fs::create_directories(dir_ / "images");
        manifest::Manifest m{1, to_hyphenated(*new_uuid_v4()), "Benchmark", kImages, {}};
        for (std::size_t i = 0; i < kImages; ++i) {
            const std::string name = "IMG_" + std::to_string(10000 + i) + ".jpg";
            std::ofstream(dir_ / "images" / name) << "preview";
            m.images.push_back({to_hyphenated(*new_uuid_v4()), name, name, i, 1000, 667,
                                manifest::Decision::Undecided});
        }
        std::ofstream(dir_ / "manifest.json") << *manifest::render(m);
    }
    ~Gallery() { fs::remove_all(dir_); }
    const fs::path& dir() const { return dir_; }

  private:
    fs::path dir_;
};

const Gallery& gallery() {
    static const Gallery instance;
    return instance;
}

void BM_Start5000Images(benchmark::State& bench) {
    const transfer::StartOptions loopback{
        [] {
            return Result<std::array<std::uint8_t, 4>>({127, 0, 0, 1});
        },
        std::chrono::seconds(3600), nullptr};
    std::unique_ptr<transfer::TransferState> state;
    for (auto _ : bench) {
        bench.PauseTiming();
        state.reset();  // stops and joins the previous iteration's session
        state = std::make_unique<transfer::TransferState>();
        bench.ResumeTiming();
        auto info = transfer::start(gallery().dir(), *state, loopback);
        if (!info) bench.SkipWithError(info.error().c_str());
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_Start5000Images)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadPackage5000Images(benchmark::State& bench) {
    for (auto _ : bench) {
        auto package = transfer::load_package(gallery().dir());
        if (!package) bench.SkipWithError(package.error().c_str());
        benchmark::DoNotOptimize(package);
    }
}
BENCHMARK(BM_LoadPackage5000Images)->Unit(benchmark::kMillisecond);

void BM_PairingQrCode(benchmark::State& bench) {
    const std::string link = transfer::pairing_link(
        "http://192.168.100.200:51234/transfer/5f0c6f0e3b9a4d6c8e2a7b1c9d0e1f2a/");
    for (auto _ : bench)
        benchmark::DoNotOptimize(transfer::qr_svg(link));
}
BENCHMARK(BM_PairingQrCode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
