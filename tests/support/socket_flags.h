// Sockets of the tests and benchmarks, the same on Linux and macOS: closed on exec, and a send
// to a peer that has gone fails instead of ending the program with SIGPIPE.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>

namespace zorv::test {

#ifdef MSG_NOSIGNAL
inline constexpr int kSendFlags = MSG_NOSIGNAL;
#else
inline constexpr int kSendFlags = 0;  // macOS: the socket itself says so (SO_NOSIGPIPE)
#endif

// A new socket of `type` (SOCK_STREAM, ...); -1 with errno set on failure.
inline int open_socket(int domain, int type) {
    const int fd = ::socket(domain, type, 0);
    if (fd < 0) return fd;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return fd;
}

}  // namespace zorv::test
