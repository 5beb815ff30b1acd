// The dock tile's badge: "42%" while a preparation or a download runs, nothing otherwise.
#include <QString>
#include <algorithm>
#include <cmath>

#include "app/system_services/objc_calls.h"
#include "app/system_services/taskbar_progress.h"

namespace zorv::app {
namespace {

int percent(double fraction) {
    return static_cast<int>(std::lround(fraction * 100));
}

// A null label clears the badge.
void show_badge(const QString* label) {
    const objc::AutoreleasePool pool;
    const id tile =
        objc::send(objc::send(objc::class_named("NSApplication"), "sharedApplication"), "dockTile");
    if (label != nullptr) {
        const objc::String text(*label);
        objc::send<void>(tile, "setBadgeLabel:", text.ns());
    } else {
        objc::send<void>(tile, "setBadgeLabel:", id{});
    }
    objc::send<void>(tile, "display");
}

}  // namespace

TaskbarProgress::~TaskbarProgress() {
    clear();
}

void TaskbarProgress::set(double fraction) {
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    const bool same_badge = shown_ && percent(*shown_) == percent(clamped);
    shown_ = clamped;
    if (same_badge) return;
    const QString label = QString::number(percent(clamped)) + '%';
    show_badge(&label);
}

void TaskbarProgress::clear() {
    if (!shown_) return;
    shown_.reset();
    show_badge(nullptr);
}

}  // namespace zorv::app
