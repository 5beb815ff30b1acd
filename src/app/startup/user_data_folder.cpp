#include "app/startup/user_data_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "app/identity.h"
#include "common/os_error.h"

namespace zorv::app {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// A relative home would put the galleries wherever the program happens to be started.
std::optional<std::string> absolute(std::optional<std::string> folder) {
    if (folder && !fs::path(*folder).is_absolute()) return std::nullopt;
    return folder;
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

// mkdir -p, each new folder 0700; folders that exist are left as they are.
Result<Unit> make_folders(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return Unit{};
    if (errno != ENOENT || !folder.has_relative_path()) return fail(last_os_error_text());
    if (auto parent = make_folders(folder.parent_path()); !parent) return parent;
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return Unit{};
    return fail(last_os_error_text());
}

}  // namespace

UserEnvironment current_user_environment() {
    UserEnvironment environment;
    environment.home = absolute(environment_value("HOME"));
    if (!environment.home) environment.home = home_from_password_database();
    environment.xdg_data_home = environment_value("XDG_DATA_HOME");
    return environment;
}

std::optional<fs::path> app_data_folder(const UserEnvironment& environment) {
    const auto home = absolute(environment.home);
#ifdef __APPLE__
    if (!home) return std::nullopt;
    return fs::path(*home) / "Library" / "Application Support" / kIdentifier;
#else
    // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
    if (const auto data_home = absolute(environment.xdg_data_home))
        return fs::path(*data_home) / kIdentifier;
    if (!home) return std::nullopt;
    return fs::path(*home) / ".local" / "share" / kIdentifier;
#endif
}

Result<Unit> make_private_folder(const fs::path& folder) {
    if (auto made = make_folders(folder); !made) return made;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return fail(last_os_error_text());
    if (S_ISLNK(info.st_mode)) return Unit{};
    if (!S_ISDIR(info.st_mode)) return fail(os_error_text(ENOTDIR));
    // Made open by an earlier version, or by hand: closed now, if it is this user's.
    if (info.st_uid == ::getuid() && (info.st_mode & 077) != 0 &&
        ::chmod(folder.c_str(), info.st_mode & 0700) != 0)
        return fail(last_os_error_text());
    return Unit{};
}

}  // namespace zorv::app
