// Where the application keeps its data: the platform's per-user data home joined with the
// application identifier.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zorv::app {

// What the lookup reads from the process: HOME (or, when unset or empty, the home folder of
// the user in the password database) and XDG_DATA_HOME.
struct UserEnvironment {
    std::optional<std::string> home;
    std::optional<std::string> xdg_data_home;
};

UserEnvironment current_user_environment();

// macOS: ~/Library/Application Support/com.zorvr.helper; elsewhere $XDG_DATA_HOME (when
// absolute) or ~/.local/share, joined with com.zorvr.helper. Empty when no home is known.
std::optional<std::filesystem::path> app_data_folder(const UserEnvironment& environment);

}  // namespace zorv::app
