// The prepare_selection command without its transport: the prepared root, and the road from a
// selection to a running session.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/stop_flag.h"
#include "prep/prep.h"
#include "transfer/transfer.h"

namespace zorv::app {

// The application data folder joined with "prepared", or "unknown path".
Result<std::filesystem::path> prepared_root(
    const std::optional<std::filesystem::path>& data_folder);

// Everything the command needs besides its arguments.
struct CommandContext {
    transfer::TransferState& state;
    std::function<std::optional<std::filesystem::path>()> data_folder;
    std::optional<transfer::StartOptions> start_options;  // test seam; empty: the real start
};

// The command after its arguments: the data folder (made private to the user), the preparation,
// then the session for the new gallery. Blocks: run it on a worker thread. Each progress report
// goes to `on_progress`; a failure there is ignored. Once `stop` is requested the preparation
// ends early with prep::kStoppedMessage and no session is started (one started in the meantime
// is ended again). With `activity`, the session counts there what the phones take.
Result<transfer::TransferInfo> run_prepare_selection(
    const std::vector<std::filesystem::path>& paths, const prep::ProgressCallback& on_progress,
    const CommandContext& context, const StopFlag& stop,
    std::shared_ptr<transfer::ActivityLog> activity = nullptr);

}  // namespace zorv::app
