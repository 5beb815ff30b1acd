#include "app/window/activation.h"

#include <qpa/qplatformnativeinterface.h>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <charconv>
#include <cstdlib>

namespace zorv::app {
namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

#if !defined(Q_OS_MACOS)
// Qt's X11 platform keeps the user time and the startup id that window managers check.
void use_x11_startup_id(QWidget& window, const std::string& startup_id) {
    auto* native = QGuiApplication::platformNativeInterface();
    if (native == nullptr) return;
    using SetStartupId = void (*)(const char*);
    if (auto set = reinterpret_cast<SetStartupId>(
            native->nativeResourceFunctionForIntegration("setstartupid")))
        set(startup_id.c_str());
    const auto time = startup_id_time(startup_id);
    QScreen* screen = window.screen();
    using SetUserTime = void (*)(QScreen*, std::uint32_t);
    if (!time || screen == nullptr) return;
    if (auto set = reinterpret_cast<SetUserTime>(
            native->nativeResourceFunctionForScreen("setappusertime")))
        set(screen, *time);
}
#endif

}  // namespace

std::string activation_token_from_environment() {
    std::string token = variable("XDG_ACTIVATION_TOKEN");
    return token.empty() ? variable("DESKTOP_STARTUP_ID") : token;
}

std::optional<std::uint32_t> startup_id_time(std::string_view startup_id) {
    const std::size_t at = startup_id.rfind("_TIME");
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view digits = startup_id.substr(at + 5);
    std::uint32_t time = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return time;
}

void activate_window(QWidget& window, const std::string& token) {
#if !defined(Q_OS_MACOS)
    if (!token.empty()) {
        const QString platform = QGuiApplication::platformName();
        // Qt's Wayland platform hands this variable to the compositor with the next activation.
        if (platform.startsWith("wayland")) qputenv("XDG_ACTIVATION_TOKEN", token.c_str());
        if (platform == "xcb") use_x11_startup_id(window, token);
    }
#else
    (void)token;  // macOS lets the app that the user started bring itself forward
#endif
    window.activateWindow();
}

}  // namespace zorv::app
