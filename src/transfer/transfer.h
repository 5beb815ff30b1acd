// Local transfer: a prepared gallery offered on the local network for one hour under a random
// token, with the pairing QR code for the phone app.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "transfer/activity.h"
#include "transfer/lan_ip.h"
#include "transfer/session.h"

namespace zorv::transfer {

struct TransferInfo {
    std::string qr_svg;
    std::uint64_t expires_in_seconds;
};

// {"qrSvg":...,"expiresInSeconds":3600}, no whitespace.
std::string to_json(const TransferInfo& info);

// The application's one shared transfer state: at most one live session. Destroying it stops
// and joins that session's server.
class TransferState {
  public:
    TransferState() = default;
    TransferState(const TransferState&) = delete;
    TransferState& operator=(const TransferState&) = delete;

  private:
    friend class SessionSlot;
    std::mutex mutex_;
    std::optional<Session> session_;
};

// Checks the gallery, opens the server on the LAN address, starts its thread and replaces the
// earlier session (stopping and joining it). A failure leaves the earlier session serving.
Result<TransferInfo> start(const std::filesystem::path& gallery_dir, TransferState& state);

// Takes the current session out of the state, so that no later request reaches it: empty when
// there is none. Destroying the returned session stops its server and waits for its thread.
std::optional<Session> take_session(TransferState& state);

// The same as start, with the address source and the lifetime injected (a seam for tests and
// tools) and, with `activity`, what the phones take counted there (one new log per start).
struct StartOptions {
    std::function<Result<std::array<std::uint8_t, 4>>()> address = lan_ip;
    std::chrono::seconds lifetime{3600};
    std::shared_ptr<ActivityLog> activity;
};
Result<TransferInfo> start(const std::filesystem::path& gallery_dir, TransferState& state,
                           const StartOptions& options);

}  // namespace zorv::transfer
