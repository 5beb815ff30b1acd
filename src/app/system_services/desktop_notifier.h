// One desktop notification of the app, posted and then updated in place (never a pile), and
// activated() when the user clicks it. Whether to notify (the window not active) is the
// caller's choice. Linux: the freedesktop notification service on the session bus; macOS: the
// user notification center. Without a service nothing is shown (one line on stderr). Lives on
// the UI thread.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace zorv::app {

class DesktopNotifier : public QObject {
    Q_OBJECT
  public:
    explicit DesktopNotifier(QObject* parent = nullptr);
    ~DesktopNotifier() override;
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Posts the notification, or replaces the text of the one still shown.
    void show(const QString& summary, const QString& body);

  signals:
    // The user clicked the notification (or its "Show ZORV Helper" action).
    void activated();

  private:
    class Platform;
    std::unique_ptr<Platform> platform_;
};

}  // namespace zorv::app
