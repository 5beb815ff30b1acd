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

#include "app/one_instance/hand_over.h"
#include "app/one_instance/instance_claim.h"
#include "support/socket_flags.h"
#include "support/temp_dir.h"

namespace zorv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HandOverMessage, CarriesExactBytesAndIsReadOnlyWhenWhole) {
    const HandOverRequest request{{"/a b/c", "/Caf\xE9", "/line\nbreak", "/"}, "wayland-token 42"};
    const std::string message = *encode_hand_over(request);
    for (std::size_t size = 0; size < message.size(); ++size) {
        EXPECT_TRUE(std::holds_alternative<HandOverIncomplete>(
            parse_hand_over(std::string_view(message).substr(0, size))))
            << size;
    }
    const auto parsed = parse_hand_over(message + "more");
    ASSERT_TRUE(std::holds_alternative<HandOverMessage>(parsed));
    EXPECT_EQ(std::get<HandOverMessage>(parsed).request, request);
    EXPECT_EQ(std::get<HandOverMessage>(parsed).size, message.size());

    const auto none = parse_hand_over(*encode_hand_over({}));
    ASSERT_TRUE(std::holds_alternative<HandOverMessage>(none));
    EXPECT_EQ(std::get<HandOverMessage>(none).request, HandOverRequest{});
}

TEST(HandOverMessage, RefusesWhatIsNotOne) {
    for (const std::string& bad :
         {std::string("GET / HTTP/1.1\r\n"), std::string("ZORV-OPEN/2 x\n"),
          std::string("ZORV-OPEN/2 99999999999\n"), std::string("ZORV-OPEN/2 5\n9\nabc"),
          std::string("ZORV-OPEN/2 3\nab\n"), std::string("ZORV-OPEN/2 0\n"),
          std::string("ZORV-OPEN/1 2\n0\n"), std::string("ZORV-OPEN/2 ") + std::string(40, '1')}) {
        EXPECT_TRUE(std::holds_alternative<HandOverInvalid>(parse_hand_over(bad))) << bad;
    }
}

TEST(HandOverMessage, ASelectionTooLargeIsNeitherSentNorRead) {
    const std::vector<fs::path> many(kHandOverMaxPaths + 1, "/a.jpg");
    const auto too_many = encode_hand_over({many, ""});
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error(), kHandOverTooLarge);
    const auto too_long = encode_hand_over({{std::string(kHandOverMaxBytes, 'x')}, ""});
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), kHandOverTooLarge);
    ASSERT_TRUE(encode_hand_over({std::vector<fs::path>(kHandOverMaxPaths, "/a.jpg"), ""}));

    // A message that says it is larger is refused at its header, before its body arrives.
    EXPECT_TRUE(std::holds_alternative<HandOverInvalid>(
        parse_hand_over("ZORV-OPEN/2 " + std::to_string(kHandOverMaxBytes) + "\n")));
    std::string over_count;
    for (std::size_t i = 0; i < kHandOverMaxPaths + 2; ++i)
        over_count += "1\nx";
    EXPECT_TRUE(std::holds_alternative<HandOverInvalid>(
        parse_hand_over("ZORV-OPEN/2 " + std::to_string(over_count.size()) + "\n" + over_count)));
}

TEST(InstancePlaces, OnlyInAFolderNoOneElseCanEnter) {
    test::TempDir temp;
    const fs::path runtime = temp / "runtime", own = temp / "data" / "com.zorvr.helper";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    const auto places = instance_places(runtime.string(), own);
    ASSERT_TRUE(places) << places.error();
    EXPECT_EQ(places->socket, runtime / "com.zorvr.helper.socket");
    EXPECT_EQ(places->lock, runtime / "com.zorvr.helper.lock");
    EXPECT_FALSE(fs::exists(own));

    // Open to others, relative or missing: the app's own folder, made (or closed) to others.
    ::chmod(runtime.c_str(), 0755);
    for (const std::optional<std::string>& folder :
         {std::optional<std::string>(runtime.string()), std::optional<std::string>("rel"),
          std::optional<std::string>()}) {
        const auto fallback = instance_places(folder, own);
        ASSERT_TRUE(fallback) << fallback.error();
        EXPECT_EQ(fallback->socket.parent_path(), own);
        struct stat info {};
        ASSERT_EQ(::lstat(own.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ::chmod(own.c_str(), 0755);  // ours, but opened since: closed again next time
    }

    // No home known: no place at all, so the start runs on its own.
    const auto nowhere = instance_places(std::nullopt, std::nullopt);
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error(),
              "ZORV Helper found no private folder to meet its other windows in: no home folder "
              "is known.");
}

TEST(InstancePlaces, WhatOthersPutInTheSharedTemporaryFolderChangesNothing) {
    // Anyone can make this name in /tmp: it is not looked at any more.
    const fs::path squatted = "/tmp/com.zorvr.helper-" + std::to_string(::getuid());
    if (fs::exists(fs::symlink_status(squatted))) GTEST_SKIP() << squatted << " exists already";
    ASSERT_EQ(::mkfifo(squatted.c_str(), 0666), 0);
    test::TempDir temp;
    const auto places = instance_places(std::nullopt, temp / "own");
    ::unlink(squatted.c_str());
    ASSERT_TRUE(places) << places.error();
    EXPECT_EQ(places->socket, temp / "own" / "com.zorvr.helper.socket");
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
                [[maybe_unused]] auto n =
                    ::send(connection, answer.data(), answer.size(), test::kSendFlags);
            }
            ::close(connection);
        });
    }
    ~Listener() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    // What the one connection sent, once it has been answered.
    HandOverRequest received() {
        if (thread_.joinable()) thread_.join();
        const auto parsed = parse_hand_over(received_);
        return std::holds_alternative<HandOverMessage>(parsed)
                   ? std::get<HandOverMessage>(parsed).request
                   : HandOverRequest{};
    }

  private:
    int fd_ = -1;
    std::thread thread_;
    std::string received_;
};

TEST(HandOver, DeliversToTheRunningInstanceAndTellsWhenNoneRuns) {
    test::TempDir temp;
    const fs::path socket = temp / "s";
    const HandOverRequest request{{"/Shoot", "/Caf\xE9"}, "token"};

    auto nothing = hand_over(socket, request, 1s);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(*nothing, HandOver::NoInstance);

    {
        Listener listener(socket, std::string(kHandOverAnswer));
        auto sent = hand_over(socket, request, 5s);
        ASSERT_TRUE(sent) << sent.error();
        EXPECT_EQ(*sent, HandOver::Delivered);
        EXPECT_EQ(listener.received(), request);
    }
    // The listener has gone, its socket file stays: a killed instance.
    auto stale = hand_over(socket, request, 1s);
    ASSERT_TRUE(stale);
    EXPECT_EQ(*stale, HandOver::NoInstance);
    fs::remove(socket);

    {
        Listener closing(socket, "");  // on its way out: reads, then closes without answering
        auto sent = hand_over(socket, request, 5s);
        ASSERT_TRUE(sent);
        EXPECT_EQ(*sent, HandOver::NoInstance);
    }
    fs::remove(socket);
    {
        Listener hung(socket, "silent");
        auto sent = hand_over(socket, request, 200ms);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(),
                  "ZORV Helper is already running but did not answer. Quit it and start it again.");
    }
    fs::remove(socket);
    auto too_large =
        hand_over(socket, {std::vector<fs::path>(kHandOverMaxPaths + 1, "/a.jpg"), ""}, 1s);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error(), kHandOverTooLarge);
}

TEST(HandOver, ASocketOfAnotherUserIsNotSpokenTo) {
    if (::getuid() != 0) GTEST_SKIP() << "giving the socket to another user needs root";
    test::TempDir temp;
    const fs::path socket = temp / "s";
    std::optional<Listener> other(std::in_place, socket, std::string(kHandOverAnswer));
    ASSERT_EQ(::lchown(socket.c_str(), 65534, 65534), 0);
    auto sent = hand_over(socket, {{"/private"}, ""}, 1s);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(*sent, HandOver::NoInstance);
    // Let the listener's accept end with a connection of our own that sends nothing.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    EXPECT_EQ(other->received(), HandOverRequest{});
}

TEST(ClaimInstance, TheSecondStartHandsItsPathsToTheFirst) {
    test::TempDir temp;
    const fs::path folder = temp / "runtime";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);

    auto first = claim_instance({{"/first"}, ""}, folder.string(), temp / "own");
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(first->handed_over);
    ASSERT_TRUE(first->lock && first->socket);

    Listener running(*first->socket, std::string(kHandOverAnswer));
    auto second =
        claim_instance({{"/second/Shoot"}, "startup-id_TIME42"}, folder.string(), temp / "own");
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->handed_over);
    EXPECT_FALSE(second->lock);
    EXPECT_EQ(running.received(), (HandOverRequest{{"/second/Shoot"}, "startup-id_TIME42"}));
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
