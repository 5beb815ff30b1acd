#include "app/window/activation.h"

#include <qpa/qplatformnativeinterface.h>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace zorv::app {
namespace {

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
