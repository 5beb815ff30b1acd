// The window "main": the page from the embedded assets in a web view, with the bridge, the
// content policy's own origin and drops intercepted natively. It keeps the page alive: a renderer
// that dies, or a document that is not the page, brings the page back on its start screen.
#pragma once

#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>

#include "app/command.h"

class QWebChannel;
class QWebEngineProfile;

namespace zorv::app {

class AssetSchemeHandler;
class DropFilter;
class PageBridge;
class ShellPage;

inline constexpr int kWindowWidth = 500, kWindowHeight = 560;
inline constexpr int kMinimumWidth = 420, kMinimumHeight = 500;

// What the page shows after its renderer had to be restarted.
inline constexpr const char* kWindowRestartedNotice =
    "ZORV Helper’s window had to restart. Drop your images or select the folder again to "
    "prepare the gallery.";

class MainWindow : public QWebEngineView {
    Q_OBJECT
  public:
    // Loads the page; throws std::runtime_error when the embedded files are missing.
    explicit MainWindow(CommandContext context);
    ~MainWindow() override;

    PageBridge& bridge() { return *bridge_; }

    // Shows the window in front of the others, also when it was minimised.
    void bring_to_front();

  protected:
    // Closing ends the preparations at once: the app quits without waiting for them.
    void closeEvent(QCloseEvent* event) override;

  private:
    void load_page();
    void restart_page(const QString& notice);
    void on_url_changed(const QUrl& url);
    void on_renderer_ended(QWebEnginePage::RenderProcessTerminationStatus status);

    // Declared in the order they must be built; destroyed the other way round, the page
    // before its profile and the bridge (which waits for running commands) last.
    std::unique_ptr<PageBridge> bridge_;
    std::unique_ptr<AssetSchemeHandler> assets_;
    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<QWebChannel> channel_;
    std::unique_ptr<ShellPage> page_;
    DropFilter* drops_;
};

}  // namespace zorv::app
