// The application's own parts: one transfer state, created before the window and destroyed
// after it (so the session ends with the app), the window, and every way paths reach it besides
// a drop: the command line, a second start and the system's open-file events all end in
// open_paths.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/window/main_window.h"
#include "app/window/open_events.h"
#include "transfer/transfer.h"

namespace zorv::app {

class DesktopApp {
  public:
    // `data_folder` locates the application data folder (empty when it cannot be found);
    // `start_options` replaces the real session start in tests.
    explicit DesktopApp(std::function<std::optional<std::filesystem::path>()> data_folder,
                        std::optional<transfer::StartOptions> start_options = std::nullopt);

    MainWindow& window() { return window_; }

    // Paths to prepare as if they had been dropped, as soon as the page is free; the window comes
    // to the front (with the token of the start that asked, see activation.h).
    void open_paths(const std::vector<std::filesystem::path>& paths,
                    const std::string& activation_token = {});

  private:
    transfer::TransferState state_;
    MainWindow window_;
    FileOpenEvents file_opens_;  // the system's open-file events, as from a second start
};

}  // namespace zorv::app
