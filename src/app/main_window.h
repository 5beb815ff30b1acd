// The window "main": the page from the embedded assets in a web view, with the bridge, the
// content policy's own origin and drops intercepted natively.
#pragma once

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

class MainWindow : public QWebEngineView {
    Q_OBJECT
  public:
    // Loads the page; throws std::runtime_error when the embedded files are missing.
    explicit MainWindow(CommandContext context);
    ~MainWindow() override;

    PageBridge& bridge() { return *bridge_; }

  private:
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
