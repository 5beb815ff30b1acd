#include "app/command.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "common/sanitizers.h"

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

std::string argument_error(const char* key, const char* expected) {
    return std::string("Invalid argument `") + key + "` for command `" + kPrepareSelection +
           "`: expected " + expected + ".";
}

// The preparation's threads have ended, but glibc keeps their freed image buffers in the
// threads' own arenas: without this the app would grow with every gallery it prepares.
void release_free_memory() {
#if ZORV_TRIM_MALLOC
    malloc_trim(0);
#endif
}

}  // namespace

Result<PrepareArguments> decode_prepare_arguments(const nlohmann::json& arguments) {
    PrepareArguments decoded;
    const auto paths = arguments.is_object() ? arguments.find("paths") : arguments.end();
    if (!arguments.is_object() || paths == arguments.end() || !paths->is_array())
        return fail(argument_error("paths", "an array of strings"));
    decoded.paths.reserve(paths->size());
    for (const auto& path : *paths) {
        if (!path.is_string()) return fail(argument_error("paths", "an array of strings"));
        decoded.paths.emplace_back(path.get_ref<const std::string&>());
    }

    const auto channel = arguments.find("onProgress");
    const char* expected_channel = "a channel";
    if (channel == arguments.end() || !channel->is_object())
        return fail(argument_error("onProgress", expected_channel));
    const auto id = channel->find("__channel");
    if (id == channel->end() || !id->is_number_integer() || id->get<std::int64_t>() < 0)
        return fail(argument_error("onProgress", expected_channel));
    decoded.progress_channel = id->get<std::int64_t>();
    return decoded;
}

Result<std::filesystem::path> prepared_root(
    const std::optional<std::filesystem::path>& data_folder) {
    if (!data_folder) return fail("unknown path");
    return *data_folder / "prepared";
}

std::string progress_message(const prep::PreparationProgress& progress) {
    nlohmann::ordered_json message;
    message["completed"] = progress.completed;
    message["total"] = progress.total;
    message["filename"] = progress.filename;
    // File names are lossy UTF-8 already; replace rather than throw should one slip through.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<transfer::TransferInfo> run_prepare_selection(
    const std::vector<std::filesystem::path>& paths,
    const std::function<void(std::string message)>& send_progress, const CommandContext& context) {
    const auto root = prepared_root(context.data_folder());
    if (!root) return fail(root.error());

    const prep::ProgressCallback on_progress = [&](const prep::PreparationProgress& progress) {
        try {
            send_progress(progress_message(progress));
        } catch (...) {
            // Progress that cannot be delivered never stops the preparation.
        }
    };

    Result<prep::PreparationResult> prepared = fail("");
    try {
        prepared = prep::prepare_selection(paths, *root, on_progress);
    } catch (const std::exception& fault) {
        prepared = fail(std::string("The preparation task failed: ") + fault.what());
    } catch (...) {
        prepared = fail("The preparation task failed.");
    }
    release_free_memory();
    if (!prepared) return fail(prepared.error());

    auto info = context.start_options
                    ? transfer::start(prepared->gallery_dir, context.state, *context.start_options)
                    : transfer::start(prepared->gallery_dir, context.state);
    if (!info) return fail("Gallery prepared successfully, but pairing failed: " + info.error());
    return info;
}

}  // namespace zorv::app
