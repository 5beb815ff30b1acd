#include "app/window/drop_filter.h"

#include <QChildEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "app/page_link/page_bridge.h"
#include "app/page_link/page_paths.h"

namespace zorv::app {
namespace {

// Only absolute paths on this computer are passed on, with their exact bytes: other hosts,
// relative file: URLs and other schemes are left out.
std::vector<std::filesystem::path> local_paths(const QMimeData* data) {
    std::vector<std::filesystem::path> paths;
    if (data == nullptr) return paths;
    for (const QUrl& url : data->urls()) {
        if (auto path = path_from_url(url)) paths.push_back(std::move(*path));
    }
    return paths;
}

// Accepts the drag as a copy when the source offers one; otherwise refuses it. Before the page
// listens there is nobody to drop on, so the drag is refused too.
bool accept_as_copy(QDropEvent* drag, const PageBridge& bridge) {
    if (!bridge.page_is_ready() || !(drag->possibleActions() & Qt::CopyAction)) {
        drag->ignore();
        return false;
    }
    drag->setDropAction(Qt::CopyAction);
    drag->accept();
    return true;
}

}  // namespace

bool DropFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ChildAdded:
            // The view's input widget: drops arrive there.
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
                child->installEventFilter(this);
            return QObject::eventFilter(watched, event);
        case QEvent::DragEnter: {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            if (accept_as_copy(drag, bridge_))
                bridge_.report_drag("enter", local_paths(drag->mimeData()));
            return true;
        }
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (accept_as_copy(drag, bridge_)) bridge_.report_drag("over", {});
            return true;
        }
        case QEvent::DragLeave:
            bridge_.report_drag("leave", {});
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (accept_as_copy(drop, bridge_))
                bridge_.report_drag("drop", local_paths(drop->mimeData()));
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}

}  // namespace zorv::app
