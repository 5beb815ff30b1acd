#include "app/window/desktop_app.h"

#include <QCoreApplication>

#include "app/page_link/page_bridge.h"

namespace zorv::app {

DesktopApp::DesktopApp(std::function<std::optional<std::filesystem::path>()> data_folder,
                       std::optional<transfer::StartOptions> start_options)
    : window_(CommandContext{.state = state_,
                             .data_folder = std::move(data_folder),
                             .start_options = std::move(start_options)}),
      file_opens_(*QCoreApplication::instance(),
                  [this](const std::vector<std::filesystem::path>& paths) { open_paths(paths); }) {}

void DesktopApp::open_paths(const std::vector<std::filesystem::path>& paths,
                            const std::string& activation_token) {
    window_.bridge().open_paths(paths);
    window_.bring_to_front(activation_token);
}

}  // namespace zorv::app
