#include "support/tools.h"

#include <sys/wait.h>

#include <cstdio>

namespace zorv::test {
namespace {

std::string quoted(const std::filesystem::path& path) {
    std::string out = "'";
    for (char c : path.native()) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

std::string run_command(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return output;
    }
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    const int raw = ::pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

bool jpeginfo_ok(const std::filesystem::path& file) {
    int status = 0;
    const std::string out = run_command("jpeginfo -c " + quoted(file) + " 2>&1", &status);
    return status == 0 && out.find("OK") != std::string::npos &&
           out.find("WARNING") == std::string::npos && out.find("ERROR") == std::string::npos;
}

bool djpeg_decodes(const std::filesystem::path& file) {
    int status = 0;
    const std::string errors =
        run_command("djpeg -outfile /dev/null " + quoted(file) + " 2>&1", &status);
    return status == 0 && errors.empty();
}

}  // namespace zorv::test
