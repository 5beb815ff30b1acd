// The operating system's description of an error code, in the form the user reads:
// "No such file or directory (os error 2)".
#pragma once

#include <string>
#include <system_error>

namespace zorv {

std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

// os_error_text(errno), read at the call.
std::string last_os_error_text();

}  // namespace zorv
