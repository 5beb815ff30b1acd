// Bringing the window forward for a second start. Window systems that prevent focus stealing
// (every Wayland compositor, X11 window managers with startup notification) only let a window
// come forward with the token of the user action that asked for it; the second start was given
// one (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID) and hands it over with its paths.
#pragma once

#include <string>

#include "app/window/activation_token.h"

class QWidget;

namespace zorv::app {

// Raises and activates the window with the token when there is one.
void activate_window(QWidget& window, const std::string& token);

}  // namespace zorv::app
