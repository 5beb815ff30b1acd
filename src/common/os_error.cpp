#include "common/os_error.h"

#include <cerrno>
#include <cstring>

namespace zorv {
namespace {

// strerror_r has two incompatible signatures (GNU and POSIX); overloads pick the right one.
[[maybe_unused]] const char* strerror_result(int /*posix_status*/, const char* buffer) {
    return buffer;
}
[[maybe_unused]] const char* strerror_result(const char* gnu_text, const char* /*buffer*/) {
    return gnu_text;
}

}  // namespace

std::string os_error_text(int error_number) {
    char buffer[256] = {};
    const char* text = strerror_result(strerror_r(error_number, buffer, sizeof buffer), buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& error) {
    return os_error_text(error.value());
}

std::string last_os_error_text() {
    return os_error_text(errno);
}

}  // namespace zorv
