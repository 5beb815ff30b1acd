#include "app/one_instance/instance_claim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/identity.h"
#include "app/one_instance/hand_over.h"
#include "app/startup/user_data_folder.h"
#include "common/os_error.h"

namespace zorv::app {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNoPrivateFolder =
    "ZORV Helper found no private folder to meet its other windows in";

// A folder of this user that no one else can enter, reached without following a link.
bool is_private_folder(const fs::path& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

Result<fs::path> private_folder(const std::optional<std::string>& runtime_folder,
                                const std::optional<fs::path>& own_folder) {
    if (runtime_folder && fs::path(*runtime_folder).is_absolute() &&
        is_private_folder(*runtime_folder))
        return fs::path(*runtime_folder);
    if (!own_folder) return fail(std::string(kNoPrivateFolder) + ": no home folder is known.");
    if (auto made = make_private_folder(*own_folder); !made)
        return fail(std::string(kNoPrivateFolder) + ": " + made.error());
    // A link there is left as it is by make_private_folder: only a real folder of ours will do.
    if (!is_private_folder(*own_folder))
        return fail(std::string(kNoPrivateFolder) + ": " + own_folder->string() +
                    " is not a folder of this user closed to others.");
    return *own_folder;
}

int send_flags() {
#ifdef MSG_NOSIGNAL
    return MSG_NOSIGNAL;  // a listener that has gone must not end this process
#else
    return 0;
#endif
}

// A running instance answers at once; one that is just starting listens within moments.
constexpr auto kAnswerWait = std::chrono::seconds(5);
constexpr auto kStartingWait = std::chrono::seconds(10);
constexpr auto kRetry = std::chrono::milliseconds(50);

InstanceClaim on_its_own(const std::string& why) {
    std::fprintf(stderr, "%s; this window runs on its own.\n", why.c_str());
    return {};
}

}  // namespace

Result<InstancePlaces> instance_places(const std::optional<std::string>& runtime_folder,
                                       const std::optional<fs::path>& own_folder) {
    auto folder = private_folder(runtime_folder, own_folder);
    if (!folder) return fail(folder.error());
    InstancePlaces places{*folder / (std::string(kIdentifier) + ".lock"),
                          *folder / (std::string(kIdentifier) + ".socket")};
    if (places.socket.native().size() >= sizeof(sockaddr_un{}.sun_path))
        return fail(std::string(kNoPrivateFolder) + ": the path " + places.socket.string() +
                    " is too long for a socket.");
    return places;
}

Result<std::optional<InstanceLock>> InstanceLock::try_acquire(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return fail(last_os_error_text());
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<InstanceLock>();
        return fail(last_os_error_text());
    }
    return std::optional<InstanceLock>(InstanceLock(std::move(fd)));
}

bool peer_is_this_user(int socket_fd) {
#if defined(__APPLE__)
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid(socket_fd, &uid, &gid) == 0 && uid == ::getuid();
#else
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::getuid();
#endif
}

Result<HandOver> hand_over(const fs::path& socket, const HandOverRequest& request,
                           std::chrono::milliseconds timeout) {
    auto message = encode_hand_over(request);
    if (!message) return fail(message.error());
    // Only a socket of this user is spoken to.
    struct stat info {};
    if (::lstat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
        return HandOver::NoInstance;

    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (!fd.valid()) return fail(last_os_error_text());
    ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), socket.native().size());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A socket file with no listener: the instance that made it is gone.
        if (errno == ECONNREFUSED || errno == ENOENT) return HandOver::NoInstance;
        return fail(last_os_error_text());
    }

    std::size_t sent = 0;
    while (sent < message->size()) {
        const ssize_t n =
            ::send(fd.get(), message->data() + sent, message->size() - sent, send_flags());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return HandOver::NoInstance;  // it closed: it is on its way out
        sent += static_cast<std::size_t>(n);
    }

    std::string answer;
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (answer.size() < kHandOverAnswer.size()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd.get(), POLLIN, 0};
        const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        char buffer[8];
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closed = true;
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    if (answer == kHandOverAnswer) return HandOver::Delivered;
    if (closed && answer.empty()) return HandOver::NoInstance;  // it closed: on its way out
    return fail("ZORV Helper is already running but did not answer. Quit it and start it again.");
}

std::optional<std::string> runtime_folder_from_environment() {
#ifdef __APPLE__
    const char* folder = std::getenv("TMPDIR");
#else
    const char* folder = std::getenv("XDG_RUNTIME_DIR");
#endif
    if (folder == nullptr || *folder == '\0') return std::nullopt;
    return std::string(folder);
}

Result<InstanceClaim> claim_instance(const HandOverRequest& request,
                                     const std::optional<std::string>& runtime_folder,
                                     const std::optional<fs::path>& own_folder) {
    const auto places = instance_places(runtime_folder, own_folder);
    if (!places) return on_its_own(places.error());

    const auto give_up = std::chrono::steady_clock::now() + kStartingWait;
    for (;;) {
        auto lock = InstanceLock::try_acquire(places->lock);
        if (!lock) {
            return on_its_own("ZORV Helper cannot lock " + places->lock.string() + ": " +
                              lock.error());
        }
        if (*lock) return InstanceClaim{false, std::move(*lock), places->socket};
        // Another start holds the lock: hand the paths to it once it listens.
        auto sent = hand_over(places->socket, request, kAnswerWait);
        if (!sent) return fail(sent.error());
        if (*sent == HandOver::Delivered) return InstanceClaim{true, std::nullopt, std::nullopt};
        if (std::chrono::steady_clock::now() > give_up) {
            return fail(
                "ZORV Helper is already starting but does not answer yet. Try again in "
                "a moment.");
        }
        std::this_thread::sleep_for(kRetry);
    }
}

}  // namespace zorv::app
