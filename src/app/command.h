// The prepare_selection command without its transport: decoding the page's arguments, the
// prepared root, the progress messages, and the road from a selection to a running session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "prep/prep.h"
#include "transfer/transfer.h"

namespace zorv::app {

inline constexpr const char* kPrepareSelection = "prepare_selection";

// The page's arguments: the selected paths and the id of its progress channel, which the page
// sends as {"__channel": id}.
struct PrepareArguments {
    std::vector<std::filesystem::path> paths;
    std::int64_t progress_channel = 0;
};

// The first argument that does not decode ends the call with a sentence naming it and the
// command.
Result<PrepareArguments> decode_prepare_arguments(const nlohmann::json& arguments);

// The application data folder joined with "prepared", or "unknown path".
Result<std::filesystem::path> prepared_root(
    const std::optional<std::filesystem::path>& data_folder);

// {"completed":..,"total":..,"filename":".."}, compact.
std::string progress_message(const prep::PreparationProgress& progress);

// Everything the command needs besides its arguments.
struct CommandContext {
    transfer::TransferState& state;
    std::function<std::optional<std::filesystem::path>()> data_folder;
    std::optional<transfer::StartOptions> start_options;  // test seam; empty: the real start
};

// The command after its arguments: prepared root, preparation, then the session for the new
// gallery. Blocks: run it on a worker thread. Each progress report goes to `send_progress` as
// one message; a sending failure is ignored.
Result<transfer::TransferInfo> run_prepare_selection(
    const std::vector<std::filesystem::path>& paths,
    const std::function<void(std::string message)>& send_progress, const CommandContext& context);

}  // namespace zorv::app
