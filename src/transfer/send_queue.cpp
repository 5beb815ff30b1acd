#include "transfer/send_queue.h"

#include <sys/socket.h>

#if defined(__linux__)
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace zorv::transfer {

std::optional<std::size_t> unacknowledged_bytes(int fd) {
    int bytes = 0;
#if defined(__linux__)
    // TCP's SIOCOUTQ is the sequence space from the oldest unacknowledged byte to the last one
    // written (a FIN sent after a shutdown is one more).
    if (::ioctl(fd, SIOCOUTQ, &bytes) != 0) return std::nullopt;
#elif defined(__APPLE__)
    // A TCP socket's send buffer keeps each byte until the peer acknowledges it.
    socklen_t size = sizeof bytes;
    if (::getsockopt(fd, SOL_SOCKET, SO_NWRITE, &bytes, &size) != 0) return std::nullopt;
#else
#error "Tell how many bytes of a TCP socket's output its peer has not acknowledged on this system."
#endif
    if (bytes < 0) return std::nullopt;
    return static_cast<std::size_t>(bytes);
}

}  // namespace zorv::transfer
