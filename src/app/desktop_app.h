// The application's own parts: one transfer state, created before the window and destroyed
// after it, so the session ends with the app.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "app/main_window.h"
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
                                 .start_options = std::move(start_options)}) {}

    MainWindow& window() { return window_; }

  private:
    transfer::TransferState state_;
    MainWindow window_;
};

}  // namespace zorv::app
