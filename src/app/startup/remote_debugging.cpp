#include "app/startup/remote_debugging.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace zorv::app {

bool is_loopback_debugging(std::string_view value) {
    const std::size_t colon = value.rfind(':');
    if (colon == std::string_view::npos) return true;
    std::string host(value.substr(0, colon));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::optional<std::string> refuse_remote_debugging_off_loopback() {
    const char* value = std::getenv(kRemoteDebuggingVariable);
    if (value == nullptr || is_loopback_debugging(value)) return std::nullopt;
    std::string message = std::string("ZORV Helper: ignoring ") + kRemoteDebuggingVariable + "=" +
                          value +
                          ": the page's debugger may only listen on this computer "
                          "(a port alone, or 127.0.0.1:PORT).";
    ::unsetenv(kRemoteDebuggingVariable);
    return message;
}

}  // namespace zorv::app
