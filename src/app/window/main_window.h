// The window "main": the page from the embedded assets in a web view, with the bridge, the
// content policy's own origin and drops intercepted natively. It keeps the page alive: a renderer
// that dies, or a document that is not the page, brings the page back on its start screen; a
// renderer that dies again and again is not brought back, and the window says so.
#pragma once

#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>

#include "app/page_link/command.h"
#include "app/window/renderer_restarts.h"

class QLabel;
class QWebChannel;
class QWebEngineProfile;

namespace zorv::app {

class AssetSchemeHandler;
class DropFilter;
class PageBridge;
class ShellPage;

inline constexpr int kWindowWidth = 500, kWindowHeight = 560;
inline constexpr int kMinimumWidth = 420, kMinimumHeight = 500;
// Loads in a row that may come up without their link to the app before the window gives up.
inline constexpr int kUnlinkedLoadLimit = 3;

// What the page shows after its renderer had to be restarted.
inline constexpr const char* kWindowRestartedNotice =
    "ZORV Helper’s window had to restart. Drop your images or select the folder again to "
    "prepare the gallery.";
// What the window shows when its renderer keeps dying.
inline constexpr const char* kWindowStoppedMessage =
    "ZORV Helper’s window keeps stopping. Quit ZORV Helper and open it again.";

class MainWindow : public QWebEngineView {
    Q_OBJECT
  public:
    // Loads the page; throws std::runtime_error when the embedded files are missing.
    explicit MainWindow(CommandContext context);
    ~MainWindow() override;

    PageBridge& bridge() { return *bridge_; }

    // Shows the window in front of the others, also when it was minimised. `activation_token`
    // is the one a window system gave the start that asked for it (Wayland, X11 startup id).
    void bring_to_front(const std::string& activation_token = {});

  signals:
    // The window is closing: the app is about to end.
    void closing();

  protected:
    // Closing ends the preparations at once: the app quits without waiting for them.
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void load_page();
    void on_load_finished(bool ok);
    void on_link_checked(quint64 load, const QVariant& missing);
    void on_url_changed(const QUrl& url);
    void on_renderer_ended(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code);
    void show_stopped();

    // Declared in the order they must be built; destroyed the other way round, the page
    // before its profile and the bridge (which waits for running commands) last.
    std::unique_ptr<PageBridge> bridge_;
    std::unique_ptr<AssetSchemeHandler> assets_;
    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<QWebChannel> channel_;
    std::unique_ptr<ShellPage> page_;
    DropFilter* drops_;
    QLabel* stopped_ = nullptr;  // shown in place of the page once it is given up
    RendererRestarts restarts_;
    quint64 loads_ = 0;       // loads started, so that an answer about an earlier one is dropped
    int unlinked_loads_ = 0;  // loads in a row whose page came up without its link to the app
};

}  // namespace zorv::app
