// The command line: `zorv-helper [--] PATH...` opens each path as if it had been dropped. A path
// is taken byte for byte (relative ones from the folder the program was started in), a file: URL
// only when it names a file on this computer. The program's only options are --help and
// --version, which every command-line program answers; nothing of the command line reaches Qt or
// the web engine: a file name such as "--webEngineArgs" in a folder someone else filled must
// never become a setting of the program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zorv::app {

// What a start is for: the window, or an answer on standard output without one.
enum class StartRequest { Window, Help, Version };

struct OpenArguments {
    StartRequest request = StartRequest::Window;
    std::vector<std::filesystem::path> paths;
    std::vector<std::string> refused;  // lines for standard error, one per argument not opened
};

// `arguments` without the program's name. Before "--", the first --help or --version decides the
// start (nothing is opened or refused then); any other argument that begins with "-" (other
// than "-" alone) is an option the program does not have: it is refused, not opened.
OpenArguments open_arguments(const std::vector<std::string>& arguments,
                             const std::filesystem::path& working_folder);

}  // namespace zorv::app
