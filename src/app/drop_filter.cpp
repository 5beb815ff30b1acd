#include "app/drop_filter.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "app/page_bridge.h"

namespace zorv::app {
namespace {

// Only local files are passed on; other URLs in a drag are dropped here.
QStringList local_paths(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}

}  // namespace

bool DropFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter: {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            drag->acceptProposedAction();  // without it no move or drop follows
            bridge_.report_drag("enter", local_paths(drag->mimeData()));
            return true;
        }
        case QEvent::DragMove:
            static_cast<QDragMoveEvent*>(event)->acceptProposedAction();
            bridge_.report_drag("over", {});
            return true;
        case QEvent::DragLeave:
            bridge_.report_drag("leave", {});
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            drop->acceptProposedAction();
            bridge_.report_drag("drop", local_paths(drop->mimeData()));
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}

}  // namespace zorv::app
