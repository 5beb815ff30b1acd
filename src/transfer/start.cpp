#include <system_error>
#include <thread>
#include <utility>

#include "common/file_io.h"
#include "common/uuid.h"
#include "transfer/lan_ip.h"
#include "transfer/package.h"
#include "transfer/pairing_link.h"
#include "transfer/qr_svg.h"
#include "transfer/serve.h"
#include "transfer/start_session.h"

namespace zorv::transfer {

// The one place that replaces the session held by a TransferState.
class SessionSlot {
  public:
    static Result<Unit> replace(TransferState& state, Session session) {
        try {
            std::lock_guard lock(state.mutex_);
            // The old session stops and joins while the lock is held, so two starts replace
            // sessions one after the other.
            state.session_.reset();
            state.session_.emplace(std::move(session));
        } catch (const std::system_error& error) {
            return fail(error.what());  // `session` is destroyed here: its server stops
        }
        return Unit{};
    }

    static std::optional<Session> take(TransferState& state) {
        std::lock_guard lock(state.mutex_);
        return std::exchange(state.session_, std::nullopt);
    }
};

std::optional<Session> take_session(TransferState& state) {
    return SessionSlot::take(state);
}

Result<StartedSession> start_session(const std::filesystem::path& gallery_dir, TransferState& state,
                                     const StartOptions& options, const ServerLimits& limits) {
    auto package = load_package(gallery_dir);
    if (!package) return fail(package.error());
    auto address = options.address();
    if (!address) return fail(address.error());

    auto server = Server::listen(*address, limits);
    if (!server) return fail("Cannot start local transfer: " + server.error());
    auto listening = server->local_address();
    if (!listening) return fail(listening.error());

    auto token_uuid = new_uuid_v4();
    if (!token_uuid) return fail(token_uuid.error());
    const std::string token = to_simple(*token_uuid);
    std::string base_url = "http://" + dotted(listening->address) + ':' +
                           std::to_string(listening->port) + "/transfer/" + token + '/';
    std::string deep_link = pairing_link(base_url);
    auto svg = qr_svg(deep_link);
    if (!svg) return fail(svg.error());

    // Filled in before the thread starts, so that a snapshot taken once `start` has returned
    // names the gallery's size and the address. A log that another session holds stays as it is.
    std::shared_ptr<ActivityLog> activity = options.activity;
    if (activity &&
        !activity->begin(package->image_files.size(), listening->address, listening->port)) {
        activity.reset();
    }

    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    try {
        thread = std::thread(serve, std::move(*server), std::move(*package), token, base_url,
                             std::shared_ptr<const std::atomic<bool>>(stop),
                             std::chrono::milliseconds(options.lifetime), activity);
    } catch (const std::system_error& error) {
        // The arguments, the server among them, are destroyed: nothing is left listening.
        if (activity) activity->end();
        return fail(std::string("Cannot start local transfer: ") + error.what());
    }
    auto replaced = SessionSlot::replace(state, Session(std::move(stop), std::move(thread)));
    if (!replaced) return fail(replaced.error());

    const auto seconds = static_cast<std::uint64_t>(options.lifetime.count());
    return StartedSession{{std::move(*svg), seconds}, std::move(base_url), std::move(deep_link)};
}

Result<TransferInfo> start(const std::filesystem::path& gallery_dir, TransferState& state,
                           const StartOptions& options) {
    auto started = start_session(gallery_dir, state, options);
    if (!started) return fail(started.error());
    return std::move(started->info);
}

Result<TransferInfo> start(const std::filesystem::path& gallery_dir, TransferState& state) {
    return start(gallery_dir, state, StartOptions{});
}

}  // namespace zorv::transfer
