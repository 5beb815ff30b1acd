// The web engine opens its DevTools server wherever QTWEBENGINE_REMOTE_DEBUGGING says, any
// address included. From 0.0.0.0 anyone on the Wi-Fi could drive the page, call the bridge and
// read the pairing token, so only this computer's own addresses are let through.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorv::app {

inline constexpr const char* kRemoteDebuggingVariable = "QTWEBENGINE_REMOTE_DEBUGGING";

// A port alone (the engine then listens on 127.0.0.1), or a loopback address with a port:
// 127.x.x.x or ::1 (also in brackets).
bool is_loopback_debugging(std::string_view value);

// Removes the variable from the environment when it would open the server to others, and
// returns the one line to write to standard error then. Call it before the engine starts.
std::optional<std::string> refuse_remote_debugging_off_loopback();

}  // namespace zorv::app
