#include "app/user_data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "app/identity.h"

namespace zorv::app {
namespace {

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::optional<std::string> home_from_password_database() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0')
        return std::nullopt;
    return std::string(found->pw_dir);
}

}  // namespace

UserEnvironment current_user_environment() {
    UserEnvironment environment;
    environment.home = environment_value("HOME");
    if (!environment.home) environment.home = home_from_password_database();
    environment.xdg_data_home = environment_value("XDG_DATA_HOME");
    return environment;
}

std::optional<std::filesystem::path> app_data_folder(const UserEnvironment& environment) {
#ifdef __APPLE__
    if (!environment.home) return std::nullopt;
    return std::filesystem::path(*environment.home) / "Library" / "Application Support" /
           kIdentifier;
#else
    // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
    if (environment.xdg_data_home &&
        std::filesystem::path(*environment.xdg_data_home).is_absolute())
        return std::filesystem::path(*environment.xdg_data_home) / kIdentifier;
    if (!environment.home) return std::nullopt;
    return std::filesystem::path(*environment.home) / ".local" / "share" / kIdentifier;
#endif
}

}  // namespace zorv::app
