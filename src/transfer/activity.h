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
    // Distinct images of which it has acknowledged every byte (each counted once). It can go
    // down: a connection that ends in a reset takes back what it had not asked past.
    std::size_t images_received = 0;
    // Its latest request under the token, or the latest time it acknowledged bytes it had not
    // before: a phone slowly taking a large image makes progress without asking.
    std::chrono::steady_clock::time_point last_progress{};
};

struct TransferActivity {
    std::size_t image_count = 0;  // images the gallery offers
    Ipv4Address address{};        // where the session listens
    std::uint16_t port = 0;
    // Someone asked for a path under "/transfer/", with this session's token or another: a
    // phone got through. A bare connection or any other path does not count (port scanners,
    // stray browsers).
    bool reached = false;
    // Someone asked under "/transfer/" with a token that is not this session's: a code of an
    // earlier session, so the network lets phones through.
    bool reached_with_old_code = false;
    bool ended = false;  // the server has closed: replaced, expired or its listener failed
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
    void reached_with_old_code();
    // The index of a new phone at `address` (IPv4, host order), or kMaxPhones when the log is
    // full.
    std::size_t add_phone(std::uint32_t address, std::chrono::steady_clock::time_point now);
    void progressed(std::size_t phone, std::chrono::steady_clock::time_point now);
    void connected(std::size_t phone);
    void received(std::size_t phone);   // one more distinct image
    void withdrawn(std::size_t phone);  // one image fewer
    void end();

  private:
    using Rep = std::chrono::steady_clock::rep;
    struct Phone {
        std::atomic<std::uint32_t> address{0};
        std::atomic<bool> connected{false};
        std::atomic<std::size_t> images_received{0};
        std::atomic<Rep> last_progress{0};
    };

    std::atomic<bool> claimed_{false};
    std::atomic<std::size_t> image_count_{0};
    std::atomic<std::uint32_t> address_{0};
    std::atomic<std::uint16_t> port_{0};
    std::atomic<bool> reached_{false};
    std::atomic<bool> reached_with_old_code_{false};
    std::atomic<bool> ended_{false};
    // Published last: a reader that sees a phone counted sees its address.
    std::atomic<std::size_t> phone_count_{0};
    std::array<Phone, kMaxPhones> phones_;
};

}  // namespace zorv::transfer
