// What --help and --version print: the answers every command-line program gives, written to
// standard output before anything else starts (no window, display, instance or data folder).
#pragma once

#include <cstdio>
#include <string>

#include "app/startup/open_arguments.h"

namespace zorv::app {

// The whole text of --help, in one piece so it can be translated as one.
inline constexpr const char* kHelpText =
    R"(Usage: zorv-helper [--] [FOLDER|PHOTO]...
       zorv-helper --help | --version

Prepares 1000-pixel previews of the JPEG photos in the folders and photos given,
as if they had been dropped on the window, and hands the gallery to the ZORV
phone app over the local network. Every argument is a path: write -- before a
name that begins with "-". When ZORV Helper is already running, the paths go
to its window instead.

  --help     display this help and exit
  --version  output version information and exit
)";

// "ZORV Helper 0.1.1": the product's name and version, the version after the last space.
std::string version_line();

// Writes the answer to `request` (Help or Version) to `out` and returns the exit status: 0, or
// 1 with a line on standard error when it could not be written (a closed pipe, a full disk).
int answer_request(StartRequest request, std::FILE* out);

}  // namespace zorv::app
