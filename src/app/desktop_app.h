// The application's own parts: one transfer state, created before the window and destroyed
// after it, so the session ends with the app.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <QCoreApplication>

#include "app/main_window.h"
#include "app/open_events.h"
#include "app/page_bridge.h"
#include "transfer/transfer.h"

namespace zorv::app {

class DesktopApp {
  public:
    // `data_folder` locates the application data folder (empty when it cannot be found);
    // `start_options` replaces the real session start in tests.
    explicit DesktopApp(std::function<std::optional<std::filesystem::path>()> data_folder,
                        std::optional<transfer::StartOptions> start_options = std::nullopt)
        : window_(CommandContext{.state = state_,
                                 .data_folder = std::move(data_folder),
                                 .start_options = std::move(start_options)}),
          file_opens_(
              *QCoreApplication::instance(),
              [this](const std::vector<std::filesystem::path>& paths) { open_paths(paths); }) {}

    MainWindow& window() { return window_; }

    // Paths from the command line, a second start or the system's open-file event: prepared as if
    // they had been dropped, as soon as the page can (see the page's rules); the window comes to
    // the front.
    void open_paths(const std::vector<std::filesystem::path>& paths) {
        if (!paths.empty()) window_.bridge().open_paths(paths);
        window_.bring_to_front();
    }

  private:
    transfer::TransferState state_;
    MainWindow window_;
    FileOpenEvents file_opens_;  // the system's open-file events, as from a second start
};

}  // namespace zorv::app
