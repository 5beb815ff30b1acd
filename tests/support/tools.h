// Independent checkers that nobody here wrote, run as programs.
#pragma once

#include <filesystem>
#include <string>

namespace zorv::test {

// Runs `command` through the shell; returns its standard output and sets `status` to its exit
// status.
std::string run_command(const std::string& command, int* status);

// `jpeginfo -c` says the file is a clean JPEG ("[OK]" with no warning).
bool jpeginfo_ok(const std::filesystem::path& file);

// `djpeg` decodes the file without a message on standard error.
bool djpeg_decodes(const std::filesystem::path& file);

}  // namespace zorv::test
