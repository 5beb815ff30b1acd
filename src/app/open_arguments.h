// The command line: `zorv-helper PATH...` opens each path as if it had been dropped. A path is
// taken byte for byte (relative ones from the folder the program was started in), a file: URL
// only when it names a file on this computer.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zorv::app {

struct OpenArguments {
    std::vector<std::filesystem::path> paths;
    std::vector<std::string> refused;  // arguments that name nothing on this computer
};

// `arguments` without the program's name. Qt's own options (-platform NAME, -style=NAME,
// -reverse, ...) are left to Qt: the paths are known before Qt starts, so a second start can hand
// them over without starting the window system.
OpenArguments open_arguments(const std::vector<std::string>& arguments,
                             const std::filesystem::path& working_folder);

// The line standard error gets for a refused argument.
std::string refused_argument_message(const std::string& argument);

}  // namespace zorv::app
