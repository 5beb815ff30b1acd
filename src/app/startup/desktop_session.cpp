#include "app/startup/desktop_session.h"

#include <cstdlib>
#include <string_view>
#include <utility>

namespace zorv::app {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

enum class DisplayKind { X11, Wayland };

// QT_QPA_PLATFORM holds one name or several to try in turn ("wayland;xcb"), each perhaps with
// options after a colon ("xcb:nograb"). The kind of display the first of them draws on that
// draws on one; none when no name does, and then the platform itself is what failed.
std::optional<DisplayKind> first_display_kind(std::string_view platforms) {
    for (;;) {
        const std::size_t end = platforms.find(';');
        std::string_view name = platforms.substr(0, end);
        name = name.substr(0, name.find(':'));
        if (name == "xcb") return DisplayKind::X11;
        if (name.substr(0, 7) == "wayland") return DisplayKind::Wayland;
        if (end == std::string_view::npos) return std::nullopt;
        platforms.remove_prefix(end + 1);
    }
}

std::string why(const DisplayEnvironment& environment) {
    std::optional<DisplayKind> kind = DisplayKind::X11;
    if (environment.qt_platform) kind = first_display_kind(*environment.qt_platform);
    if (!kind)
        return "the window system \"" + *environment.qt_platform +
               "\" named in QT_QPA_PLATFORM could not be started";
#ifdef __APPLE__
    return "the window server could not be reached";
#else
    auto display = environment.display, other = environment.wayland_display;
    if (*kind == DisplayKind::Wayland) std::swap(display, other);
    if (!display) display = other;
    if (display) return "the display \"" + *display + "\" does not answer";
    return "no display is set (DISPLAY and WAYLAND_DISPLAY are empty)";
#endif
}

}  // namespace

DisplayEnvironment current_display_environment() {
    return {variable("DISPLAY"), variable("WAYLAND_DISPLAY"), variable("QT_QPA_PLATFORM")};
}

std::string no_desktop_session_message(const DisplayEnvironment& environment) {
    return "ZORV Helper needs a desktop session: " + why(environment) +
           ". Start it from the desktop, or with xvfb-run on a computer without one.";
}

}  // namespace zorv::app
