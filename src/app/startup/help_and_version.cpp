#include "app/startup/help_and_version.h"

#include <cerrno>

#include "app/identity.h"
#include "common/os_error.h"

namespace zorv::app {

std::string version_line() {
    return std::string(kProductName) + " " + kVersion;
}

int answer_request(StartRequest request, std::FILE* out) {
    const std::string text =
        request == StartRequest::Version ? version_line() + "\n" : std::string(kHelpText);
    errno = 0;
    // A short write or a failed flush: whoever reads the answer must not take half of it for all.
    const bool written =
        std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
    if (written) return 0;
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "ZORV Helper could not write its %s: %s\n",
                 request == StartRequest::Version ? "version" : "help",
                 os_error_text(error).c_str());
    return 1;
}

}  // namespace zorv::app
