// Drops on the view are intercepted natively: the engine never opens a dropped file, and the
// page hears of the drag as events with the local paths.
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
