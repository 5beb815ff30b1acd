// What the phones have taken from one transfer session, for the window to show while it runs.
// The session's server thread is the only writer and never waits: every field is an atomic of
// its own. Any thread may take a snapshot at any time.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "transfer/lan_ip.h"

namespace zorv::transfer {

// One phone: one client IPv4 address that asked for something under the session's token.
struct PhoneProgress {
    Ipv4Address address{};
    bool connected = false;  // it has fetched the manifest
    // Distinct images of which it has acknowledged every byte (each counted once).
    std::size_t images_received = 0;
    std::chrono::steady_clock::time_point last_request{};  // its latest request under the token
};

struct TransferActivity {
    std::size_t image_count = 0;  // images the gallery offers
    Ipv4Address address{};        // where the session listens
    std::uint16_t port = 0;
    bool reached = false;  // anyone at all has connected, with or without the token
    bool ended = false;    // the server has closed: replaced, expired or its listener failed
    std::vector<PhoneProgress> phones;  // in the order of their first request
};

class ActivityLog {
  public:
    // Phones beyond this many are not followed; only holders of the token can add one.
    static constexpr std::size_t kMaxPhones = 64;

    ActivityLog() = default;
    ActivityLog(const ActivityLog&) = delete;
    ActivityLog& operator=(const ActivityLog&) = delete;

    // Any thread, as often as it likes; costs the server nothing.
    TransferActivity snapshot() const;

    // The rest is for the session. One log follows one session: `begin` claims it and is false
    // when another session already has.
    bool begin(std::size_t image_count, const Ipv4Address& address, std::uint16_t port);
    void reached();
    // The index of a new phone at `address` (IPv4, host order), or kMaxPhones when the log is
    // full.
    std::size_t add_phone(std::uint32_t address, std::chrono::steady_clock::time_point now);
    void asked(std::size_t phone, std::chrono::steady_clock::time_point now);
    void connected(std::size_t phone);
    void received(std::size_t phone);  // one more distinct image
    void end();

  private:
    using Rep = std::chrono::steady_clock::rep;
    struct Phone {
        std::atomic<std::uint32_t> address{0};
        std::atomic<bool> connected{false};
        std::atomic<std::size_t> images_received{0};
        std::atomic<Rep> last_request{0};
    };

    std::atomic<bool> claimed_{false};
    std::atomic<std::size_t> image_count_{0};
    std::atomic<std::uint32_t> address_{0};
    std::atomic<std::uint16_t> port_{0};
    std::atomic<bool> reached_{false};
    std::atomic<bool> ended_{false};
    // Published last: a reader that sees a phone counted sees its address.
    std::atomic<std::size_t> phone_count_{0};
    std::array<Phone, kMaxPhones> phones_;
};

}  // namespace zorv::transfer
