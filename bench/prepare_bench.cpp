// Prepares one gallery from a folder and prints throughput, wall time and peak memory.
//   prepare_bench <folder> [--keep]
// The gallery goes to a fresh temporary root, removed afterwards unless --keep is given.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "prep/prep.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [--keep]\n", argv[0]);
        return 2;
    }
    const bool keep = argc > 2 && std::string(argv[2]) == "--keep";
    std::string root_template = (fs::temp_directory_path() / "zorv-prepare-bench-XXXXXX").string();
    if (::mkdtemp(root_template.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = root_template;

    const auto started = std::chrono::steady_clock::now();
    auto result = zorv::prep::prepare_selection({argv[1]}, root, {});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    if (!keep) fs::remove_all(root);
    if (!result) {
        std::fprintf(stderr, "preparation failed: %s\n", result.error().c_str());
        return 1;
    }
    std::printf("images %zu  wall %.3f s  %.1f images/s  peak RSS %.1f MB\n", result->image_count,
                seconds, static_cast<double>(result->image_count) / seconds,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    if (keep) std::printf("gallery %s\n", result->gallery_dir.c_str());
    return 0;
}
