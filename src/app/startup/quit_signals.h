// SIGTERM, SIGINT and SIGHUP close the window like the user would, so a preparation under way
// stops and cleans up before the process ends, instead of being cut off.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace zorv::app {

class QuitSignals : public QObject {
    Q_OBJECT
  public:
    // `quit` runs on the UI thread, once per signal received.
    explicit QuitSignals(std::function<void()> quit, QObject* parent = nullptr);
    ~QuitSignals() override;

  private:
    std::function<void()> quit_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace zorv::app
