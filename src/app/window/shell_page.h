// The web page of the window: it stays on the page's own file, opens no other window, and its
// console goes to the app's log.
#pragma once

#include <QWebEnginePage>

namespace zorv::app {

class ShellPage : public QWebEnginePage {
    Q_OBJECT
  public:
    using QWebEnginePage::QWebEnginePage;

  signals:
    // A navigation of the main frame away from the page was refused.
    void navigationRefused(const QUrl& url);

  protected:
    // The bridge is attached to this page: whatever it shows can call the command, so the main
    // frame may only show the page itself. Some navigations (about:blank) are never offered
    // here; the window reloads the page when one commits.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;
};

}  // namespace zorv::app
