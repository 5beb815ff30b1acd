#include "app/page_link/command.h"

#include <exception>

#include "app/startup/user_data_folder.h"
#include "common/sanitizers.h"
#include "transfer/lan_ip.h"

// Under a sanitizer its own allocator holds the memory and glibc's arenas are never set up, so
// there is nothing to trim, and two trims at once race in that set-up (seen under ASan).
#if defined(__GLIBC__) && !ZORV_ADDRESS_SANITIZER && !ZORV_THREAD_SANITIZER
#define ZORV_TRIM_MALLOC 1
#include <malloc.h>
#else
#define ZORV_TRIM_MALLOC 0
#endif

namespace zorv::app {
namespace {

// The preparation's threads have ended, but glibc keeps their freed image buffers in the
// threads' own arenas: without this the app would grow with every gallery it prepares.
void release_free_memory() {
#if ZORV_TRIM_MALLOC
    malloc_trim(0);
#endif
}

}  // namespace

Result<std::filesystem::path> prepared_root(
    const std::optional<std::filesystem::path>& data_folder) {
    if (!data_folder) return fail("unknown path");
    return *data_folder / "prepared";
}

Result<transfer::TransferInfo> run_prepare_selection(
    const std::vector<std::filesystem::path>& paths, const prep::ProgressCallback& on_progress,
    const CommandContext& context, const StopFlag& stop,
    std::shared_ptr<transfer::ActivityLog> activity) {
    const auto data_folder = context.data_folder();
    const auto root = prepared_root(data_folder);
    if (!root) return fail(root.error());
    if (auto made = make_private_folder(*data_folder); !made) {
        return fail("Cannot create output folder: " + made.error());
    }

    const prep::ProgressCallback report = [&](const prep::PreparationProgress& progress) {
        try {
            if (on_progress) on_progress(progress);
        } catch (...) {
            // Progress that cannot be delivered never stops the preparation.
        }
    };

    Result<prep::PreparationResult> prepared = fail("");
    try {
        prepared = prep::prepare_selection(paths, *root, report, stop,
                                           *data_folder / prep::kPreviewRecordName);
    } catch (const std::exception& fault) {
        prepared = fail(std::string("The preparation task failed: ") + fault.what());
    } catch (...) {
        prepared = fail("The preparation task failed.");
    }
    release_free_memory();
    if (!prepared) return fail(prepared.error());
    // Closing or a restarted page: the gallery stays on disk, but nobody would see its code.
    if (stop.requested()) return fail(prep::kStoppedMessage);

    transfer::StartOptions options =
        context.start_options.value_or(transfer::StartOptions{transfer::lan_ip});
    options.activity = std::move(activity);
    auto info = transfer::start(prepared->gallery_dir, context.state, options);
    if (!info) return fail("Gallery prepared successfully, but pairing failed: " + info.error());
    if (stop.requested()) {
        // The stop came while the session started: whoever asked for it has already ended the
        // session it knew of, so this one is ended here.
        transfer::take_session(context.state);
        return fail(prep::kStoppedMessage);
    }
    return info;
}

}  // namespace zorv::app
