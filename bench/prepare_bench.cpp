// Prepares one gallery from a folder and prints throughput, wall time and peak memory.
//   prepare_bench <folder> [--keep] [--stop-after-ms N]
// The gallery goes to a fresh temporary root, removed afterwards unless --keep is given.
// With --stop-after-ms, the preparation is stopped N ms after its start (as the app does when
// its window closes); printed are the time from that request to the return, how many images
// had been reported by then, and whether the root was left empty.
#include <sys/resource.h>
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

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    bool keep = false, usage_error = argc < 2;
    std::optional<long> stop_after_ms;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--keep") {
            keep = true;
        } else if (arg == "--stop-after-ms" && i + 1 < argc) {
            stop_after_ms = std::atol(argv[++i]);
        } else {
            usage_error = true;
        }
    }
    if (usage_error) {
        std::fprintf(stderr, "usage: %s <folder> [--keep] [--stop-after-ms N]\n", argv[0]);
        return 2;
    }
    std::string root_template = (fs::temp_directory_path() / "zorv-prepare-bench-XXXXXX").string();
    if (::mkdtemp(root_template.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = root_template;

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
    if (keep) std::printf("gallery %s\n", result->gallery_dir.c_str());
    return 0;
}
