// Prepares one gallery from a folder and prints throughput, wall time and peak memory.
//   prepare_bench <folder> [--keep] [--stop-after-ms N] [--root DIR] [--record FILE]
// The gallery goes to a fresh temporary root, removed afterwards unless --keep is given; with
// --root, to that root, which is kept. With --record, the preparation uses that record of
// earlier previews (as the app does), and prints how many of the gallery's previews are files
// shared with earlier galleries (hard links).
// With --stop-after-ms, the preparation is stopped N ms after its start (as the app does when
// its window closes); printed are the time from that request to the return, how many images
// had been reported by then, and whether the root was left empty.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/stop_flag.h"
#include "gallery/gallery.h"
#include "prep/prep.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Requests the stop at a set time unless the preparation has returned by then.
class StopTimer {
  public:
    StopTimer(zorv::StopFlag& stop, Clock::time_point at)
        : thread_([this, &stop, at] {
              std::unique_lock lock(mutex_);
              if (changed_.wait_until(lock, at, [&] { return returned_; })) return;
              requested_at_ = Clock::now();
              stop.request();
          }) {}
    // Call when the preparation has returned; gives the time of the request, if there was one.
    std::optional<Clock::time_point> finish() {
        {
            std::lock_guard lock(mutex_);
            returned_ = true;
        }
        changed_.notify_all();
        thread_.join();
        return requested_at_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool returned_ = false;
    std::optional<Clock::time_point> requested_at_;
    std::thread thread_;
};

// Previews whose file an earlier gallery holds too.
std::size_t shared_previews(const std::filesystem::path& gallery) {
    std::size_t shared = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(gallery / "images", error)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) == 0 && info.st_nlink > 1) ++shared;
    }
    return shared;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    bool keep = false, usage_error = argc < 2;
    std::optional<long> stop_after_ms;
    fs::path given_root, record;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--keep") {
            keep = true;
        } else if (arg == "--stop-after-ms" && i + 1 < argc) {
            stop_after_ms = std::atol(argv[++i]);
        } else if (arg == "--root" && i + 1 < argc) {
            given_root = argv[++i];
            keep = true;
        } else if (arg == "--record" && i + 1 < argc) {
            record = argv[++i];
        } else {
            usage_error = true;
        }
    }
    if (usage_error) {
        std::fprintf(
            stderr,
            "usage: %s <folder> [--keep] [--stop-after-ms N] [--root DIR] [--record FILE]\n",
            argv[0]);
        return 2;
    }
    std::string root_template = (fs::temp_directory_path() / "zorv-prepare-bench-XXXXXX").string();
    if (given_root.empty() && ::mkdtemp(root_template.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = given_root.empty() ? fs::path(root_template) : given_root;

    zorv::StopFlag stop;
    std::atomic<std::size_t> completed{0};
    const auto on_progress = [&](const zorv::prep::PreparationProgress& p) {
        if (!stop.requested()) completed.store(p.completed, std::memory_order_relaxed);
    };
    // prepare_selection is the scan and then prepare_scan; this is the same with the removal of
    // the staging folder timed.
    std::size_t removed_files = 0;
    double removal_ms = 0;
    zorv::prep::PreparationHooks hooks;
    hooks.preview_record = record;
    hooks.remove_all = [&](const fs::path& staging) {
        const auto start = Clock::now();
        std::error_code error;
        removed_files = static_cast<std::size_t>(fs::remove_all(staging, error));
        removal_ms = ms_between(start, Clock::now());
        return error;
    };
    const auto started = Clock::now();
    std::optional<StopTimer> timer;
    if (stop_after_ms) timer.emplace(stop, started + std::chrono::milliseconds(*stop_after_ms));
    auto scanned = zorv::gallery::scan_selection({argv[1]});
    auto result = scanned ? zorv::prep::prepare_scan(*scanned, root, on_progress, stop, hooks)
                          : zorv::fail(scanned.error());
    const auto returned = Clock::now();
    const auto requested_at = timer ? timer->finish() : std::nullopt;
    const double seconds = ms_between(started, returned) / 1000.0;

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::error_code error;
    // Counted now, since the root may be removed below.
    const std::size_t shared = result && !record.empty() ? shared_previews(result->gallery_dir) : 0;
    const bool root_empty = fs::is_empty(root, error) && !error;
    if (!keep) fs::remove_all(root);

    if (requested_at) {
        std::printf(
            "stop requested at %.1f ms with %zu images reported: returned %.1f ms after the "
            "request (removing %zu files and folders: %.1f ms); root empty: %s; result: %s\n",
            ms_between(started, *requested_at), completed.load(),
            ms_between(*requested_at, returned), removed_files, removal_ms,
            root_empty ? "yes" : "no", result ? "a finished gallery" : result.error().c_str());
        return result || !root_empty ? 1 : 0;
    }
    if (!result) {
        std::fprintf(stderr, "preparation failed: %s\n", result.error().c_str());
        return 1;
    }
    if (stop_after_ms) std::printf("finished before the stop was due\n");
    std::printf("images %zu  wall %.3f s  %.1f images/s  peak RSS %.1f MB\n", result->image_count,
                seconds, static_cast<double>(result->image_count) / seconds,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    if (!record.empty()) std::printf("previews shared with earlier galleries %zu\n", shared);
    if (keep) std::printf("gallery %s\n", result->gallery_dir.c_str());
    return 0;
}
