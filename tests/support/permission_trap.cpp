#include "support/permission_trap.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/fanotify.h>
#endif

#include <cerrno>
#include <cstring>

namespace zorv::test {

#ifdef __linux__
namespace {

std::uint64_t mask_of(TrapOn what) {
    switch (what) {
        case TrapOn::Open:
            return FAN_OPEN_PERM;
        case TrapOn::Read:
            return FAN_ACCESS_PERM;
        case TrapOn::OpenInFolder:
            return FAN_OPEN_PERM | FAN_EVENT_ON_CHILD;
    }
    return 0;
}

}  // namespace

PermissionTrap::PermissionTrap(const std::filesystem::path& file, TrapOn what,
                               std::function<void()> on_event)
    : mask_(mask_of(what)), on_event_(std::move(on_event)) {
    const int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = std::string("fanotify_init: ") + std::strerror(errno);
        return;
    }
    if (::fanotify_mark(fd, FAN_MARK_ADD, mask_, AT_FDCWD, file.c_str()) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
        error_ = std::string("fanotify_mark: ") + std::strerror(errno);
        ::close(fd);
        return;
    }
    fanotify_fd_ = fd;
    thread_ = std::thread([this] { answer(); });
}

PermissionTrap::~PermissionTrap() {
    if (fanotify_fd_ < 0) return;
    ::close(stop_[1]);
    thread_.join();
    ::close(stop_[0]);
    ::close(fanotify_fd_);
}

void PermissionTrap::answer() {
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{fanotify_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        const ssize_t got = ::read(fanotify_fd_, buffer, sizeof buffer);
        if (got <= 0) continue;
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            if ((event->mask & mask_) != 0) {
                on_event_();
                const fanotify_response allow{event->fd, FAN_ALLOW};
                // Nothing to do if it fails: the call then goes on by itself when we close.
                [[maybe_unused]] const auto written = ::write(fanotify_fd_, &allow, sizeof allow);
            }
            if (event->fd >= 0) ::close(event->fd);
        }
    }
}
#else
PermissionTrap::PermissionTrap(const std::filesystem::path&, TrapOn, std::function<void()>)
    : mask_(0), error_("fanotify permission events are Linux only") {}

PermissionTrap::~PermissionTrap() = default;

void PermissionTrap::answer() {}
#endif

}  // namespace zorv::test
