// The request loop of one session, run as the whole body of its server thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "transfer/activity.h"
#include "transfer/package.h"
#include "transfer/server.h"

namespace zorv::transfer {

// How long the loop waits for a request before it looks at the stop flag and the deadline.
inline constexpr std::chrono::milliseconds kReceiveWait{150};

// Answers requests until `stop` is set, the lifetime has passed (a late GET gets 410 first) or
// the listener fails; then closes the listener, lets the responses being written finish within
// the server's grace, and closes every connection. Owns what it is given. With an `activity`
// log, counts there what each phone took, and marks it ended once everything is closed.
void serve(Server server, Package package, std::string token, std::string base_url,
           std::shared_ptr<const std::atomic<bool>> stop, std::chrono::milliseconds lifetime,
           std::shared_ptr<ActivityLog> activity);

// serve() with the deadline given on the monotonic clock, so tests can time requests around it.
void serve_until(Server server, Package package, std::string token, std::string base_url,
                 std::shared_ptr<const std::atomic<bool>> stop,
                 std::chrono::steady_clock::time_point deadline,
                 std::shared_ptr<ActivityLog> activity);

}  // namespace zorv::transfer
