// What the program says when it cannot open its window at all: started over SSH or in a text
// console, with no display set, one that does not answer, or a window system that cannot start.
#pragma once

#include <optional>
#include <string>

namespace zorv::app {

// What the window system's start reads from the process (unset and empty alike: nothing).
struct DisplayEnvironment {
    std::optional<std::string> display;          // DISPLAY (X11)
    std::optional<std::string> wayland_display;  // WAYLAND_DISPLAY
    std::optional<std::string> qt_platform;      // QT_QPA_PLATFORM
};

DisplayEnvironment current_display_environment();

// One line for standard error: that ZORV Helper needs a desktop session, why none was found
// here, and what to do.
std::string no_desktop_session_message(const DisplayEnvironment& environment);

}  // namespace zorv::app
