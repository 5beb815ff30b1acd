// Where the application keeps its data: the platform's per-user data home joined with the
// application identifier.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/file_io.h"
#include "common/result.h"

namespace zorv::app {

// What the lookup reads from the process: HOME (or, when unset, empty or relative, the home
// folder of the user in the password database) and XDG_DATA_HOME.
struct UserEnvironment {
    std::optional<std::string> home;
    std::optional<std::string> xdg_data_home;
};

UserEnvironment current_user_environment();

// macOS: ~/Library/Application Support/com.zorvr.helper; elsewhere $XDG_DATA_HOME (when
// absolute) or ~/.local/share, joined with com.zorvr.helper. Always absolute; empty when no
// absolute home is known.
std::optional<std::filesystem::path> app_data_folder(const UserEnvironment& environment);

// Makes the folder, and any missing parent, readable by this user only (0700): galleries hold
// original file names and titles that other users of the computer have no business reading. A
// folder of this user that exists already is closed to others too; a link is left as it is.
// Failure: the OS error text.
Result<Unit> make_private_folder(const std::filesystem::path& folder);

}  // namespace zorv::app
