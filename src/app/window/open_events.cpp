#include "app/window/open_events.h"

#include <QFileOpenEvent>

#include "app/page_link/page_paths.h"

namespace zorv::app {
namespace {

// The files of one request arrive within a few milliseconds of each other.
constexpr int kSettleMs = 200;

}  // namespace

FileOpenEvents::FileOpenEvents(QObject& application, Open open) : open_(std::move(open)) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, [this] {
        if (!gathered_.empty()) open_(std::exchange(gathered_, {}));
    });
    application.installEventFilter(this);
}

bool FileOpenEvents::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::FileOpen) return QObject::eventFilter(watched, event);
    const auto* opened = static_cast<QFileOpenEvent*>(event);
    if (auto path = path_from_url(opened->url())) {
        gathered_.push_back(std::move(*path));
        settle_.start();
    }
    return true;
}

}  // namespace zorv::app
