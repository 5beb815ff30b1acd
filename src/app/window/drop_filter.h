// Drops on the view are intercepted natively: the engine never handles a drag itself, and the
// page hears of it as events with the local paths. A drag is answered with Copy, never Move: a
// source that honoured a move would delete the photographer's originals.
#pragma once

#include <QObject>

namespace zorv::app {

class PageBridge;

class DropFilter : public QObject {
    Q_OBJECT
  public:
    DropFilter(PageBridge& bridge, QObject* parent) : QObject(parent), bridge_(bridge) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    PageBridge& bridge_;
};

}  // namespace zorv::app
