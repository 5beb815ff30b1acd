// One running app per user: the hand-over message, the private folder, the lock, and a second
// start handing its paths to a listener or finding none.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "app/hand_over.h"
#include "app/instance_link.h"
#include "support/temp_dir.h"

namespace zorv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HandOverMessage, CarriesExactBytesAndIsReadOnlyWhenWhole) {
    const std::vector<fs::path> paths = {"/a b/c", "/Caf\xE9", "/line\nbreak", "/"};
    const std::string message = encode_hand_over(paths);
    for (std::size_t size = 0; size < message.size(); ++size) {
        EXPECT_TRUE(std::holds_alternative<HandOverIncomplete>(
            parse_hand_over(std::string_view(message).substr(0, size))))
            << size;
    }
    const auto parsed = parse_hand_over(message + "more");
    ASSERT_TRUE(std::holds_alternative<HandOverMessage>(parsed));
    EXPECT_EQ(std::get<HandOverMessage>(parsed).paths, paths);
    EXPECT_EQ(std::get<HandOverMessage>(parsed).size, message.size());

    const auto none = parse_hand_over(encode_hand_over({}));
    ASSERT_TRUE(std::holds_alternative<HandOverMessage>(none));
    EXPECT_TRUE(std::get<HandOverMessage>(none).paths.empty());
}

TEST(HandOverMessage, RefusesWhatIsNotOne) {
    for (const std::string& bad :
         {std::string("GET / HTTP/1.1\r\n"), std::string("ZORV-OPEN/1 x\n"),
          std::string("ZORV-OPEN/1 99999999999\n"), std::string("ZORV-OPEN/1 5\n9\nabc"),
          std::string("ZORV-OPEN/1 3\nab\n"), std::string("ZORV-OPEN/1 ") + std::string(40, '1')}) {
        EXPECT_TRUE(std::holds_alternative<HandOverInvalid>(parse_hand_over(bad))) << bad;
    }
}

TEST(InstancePlaces, OnlyInAFolderNoOneElseCanEnter) {
    test::TempDir temp;
    const fs::path private_folder = temp / "private";
    fs::create_directory(private_folder);
    ::chmod(private_folder.c_str(), 0700);
    const auto places = instance_places(private_folder.string());
    ASSERT_TRUE(places) << places.error();
    EXPECT_EQ(places->socket, private_folder / "com.zorvr.helper.socket");
    EXPECT_EQ(places->lock, private_folder / "com.zorvr.helper.lock");

    // Open to others, relative or missing: a folder of its own in /tmp, closed to others.
    const fs::path own = "/tmp/com.zorvr.helper-" + std::to_string(::getuid());
    ::chmod(private_folder.c_str(), 0755);
    for (const std::optional<std::string>& folder :
         {std::optional<std::string>(private_folder.string()), std::optional<std::string>("rel"),
          std::optional<std::string>()}) {
        const auto fallback = instance_places(folder);
        ASSERT_TRUE(fallback) << fallback.error();
        EXPECT_EQ(fallback->socket.parent_path(), own);
        struct stat info {};
        ASSERT_EQ(::lstat(own.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
}

TEST(InstanceLock, HeldByOneStartUntilItEnds) {
    test::TempDir temp;
    const fs::path lock_file = temp / "lock";
    {
        auto first = InstanceLock::try_acquire(lock_file);
        ASSERT_TRUE(first && *first);
        auto second = InstanceLock::try_acquire(lock_file);
        ASSERT_TRUE(second);
        EXPECT_FALSE(*second);
    }
    auto after = InstanceLock::try_acquire(lock_file);
    ASSERT_TRUE(after);
    EXPECT_TRUE(*after);
}

// A listening socket at `path`; `answer` decides what each connection gets back.
class Listener {
  public:
    Listener(const fs::path& path, std::string answer, bool read_first = true) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        thread_ = std::thread([this, answer, read_first] {
            const int connection = ::accept(fd_, nullptr, nullptr);
            if (connection < 0) return;
            if (read_first) {
                char buffer[4096];
                for (;;) {
                    const ssize_t n = ::read(connection, buffer, sizeof buffer);
                    if (n <= 0) break;
                    received_.append(buffer, static_cast<std::size_t>(n));
                    if (std::holds_alternative<HandOverMessage>(parse_hand_over(received_))) break;
                }
            }
            if (answer == "silent") {
                std::this_thread::sleep_for(600ms);
            } else {
                [[maybe_unused]] auto n = ::write(connection, answer.data(), answer.size());
            }
            ::close(connection);
        });
    }
    ~Listener() {
        thread_.join();
        ::close(fd_);
    }
    std::vector<fs::path> paths() const {
        const auto parsed = parse_hand_over(received_);
        return std::holds_alternative<HandOverMessage>(parsed)
                   ? std::get<HandOverMessage>(parsed).paths
                   : std::vector<fs::path>{};
    }

  private:
    int fd_ = -1;
    std::thread thread_;
    std::string received_;
};

TEST(HandOver, DeliversToTheRunningInstanceAndTellsWhenNoneRuns) {
    test::TempDir temp;
    const fs::path socket = temp / "s";
    const std::vector<fs::path> paths = {"/Shoot", "/Caf\xE9"};

    auto nothing = hand_over(socket, paths, 1s);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(*nothing, HandOver::NoInstance);

    {
        Listener listener(socket, std::string(kHandOverAnswer));
        auto sent = hand_over(socket, paths, 5s);
        ASSERT_TRUE(sent) << sent.error();
        EXPECT_EQ(*sent, HandOver::Delivered);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(listener.paths(), paths);
    }
    // The listener has gone, its socket file stays: a killed instance.
    auto stale = hand_over(socket, paths, 1s);
    ASSERT_TRUE(stale);
    EXPECT_EQ(*stale, HandOver::NoInstance);
    fs::remove(socket);

    {
        Listener closing(socket, "");  // on its way out: reads, then closes without answering
        auto sent = hand_over(socket, paths, 5s);
        ASSERT_TRUE(sent);
        EXPECT_EQ(*sent, HandOver::NoInstance);
    }
    fs::remove(socket);
    {
        Listener hung(socket, "silent");
        auto sent = hand_over(socket, paths, 200ms);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(),
                  "ZORV Helper is already running but did not answer. Quit it and start it again.");
    }
}

TEST(ClaimInstance, TheSecondStartHandsItsPathsToTheFirst) {
    test::TempDir temp;
    const fs::path folder = temp / "runtime";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);

    auto first = claim_instance({"/first"}, folder.string());
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(first->handed_over);
    ASSERT_TRUE(first->lock && first->socket);

    Listener running(*first->socket, std::string(kHandOverAnswer));
    auto second = claim_instance({"/second/Shoot"}, folder.string());
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->handed_over);
    EXPECT_FALSE(second->lock);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(running.paths(), (std::vector<fs::path>{"/second/Shoot"}));
}

TEST(PeerIsThisUser, AnotherUsersProcessIsNotSpokenTo) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_TRUE(peer_is_this_user(pair[0]));
    ::close(pair[0]);
    ::close(pair[1]);

    if (::getuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
    test::TempDir temp;
    ::chmod(temp.path().c_str(), 0755);
    const fs::path path = temp / "s";
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::chmod(path.c_str(), 0777);
    ASSERT_EQ(::listen(server, 1), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::_exit(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0
                                                                                              : 3);
    }
    const int connection = ::accept(server, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    EXPECT_FALSE(peer_is_this_user(connection));
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(connection);
    ::close(server);
}

}  // namespace
}  // namespace zorv::app
