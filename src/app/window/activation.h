// Bringing the window forward for a second start. Window systems that prevent focus stealing
// (every Wayland compositor, X11 window managers with startup notification) only let a window
// come forward with the token of the user action that asked for it; the second start was given
// one (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID) and hands it over with its paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace zorv::app {

// This process's own token, read from the environment: XDG_ACTIVATION_TOKEN, else
// DESKTOP_STARTUP_ID; empty when there is none.
std::string activation_token_from_environment();

// The X server time of the user action in an X11 startup id ("..._TIME<milliseconds>").
std::optional<std::uint32_t> startup_id_time(std::string_view startup_id);

// Raises and activates the window with the token when there is one.
void activate_window(QWidget& window, const std::string& token);

}  // namespace zorv::app
