// The firewalld check and opening against the real firewalld, in network namespaces of the
// test's own (support/with_firewalld.sh): the test runs as an ordinary user, a server of its
// own listens on en0's address, and a phone in the second namespace tries to connect. polkit
// answers for the test user as the case's options say. The case without firewalld runs on a
// bare bus (support/with_test_buses.sh).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/system_services/firewalld_check.h"
#include "app/system_services/firewalld_opening.h"
#include "common/file_io.h"
#include "common/unique_fd.h"

using zorv::app::FirewalldCheck;
using zorv::app::FirewalldFinding;
using zorv::app::FirewalldOpening;
using zorv::app::FirewalldVerdict;
using namespace std::chrono_literals;

namespace {

constexpr int kDeadlineMs = 20000;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

const char* verdict_name(FirewalldVerdict verdict) {
    switch (verdict) {
        case FirewalldVerdict::Absent:
            return "absent";
        case FirewalldVerdict::Open:
            return "open";
        case FirewalldVerdict::Blocked:
            return "blocked";
        case FirewalldVerdict::Hidden:
            return "hidden";
        case FirewalldVerdict::Failed:
            return "failed";
    }
    return "?";
}

// The session's server: a socket listening on en0's address, on a port the system picks.
class Server {
  public:
    Server() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, environment("ZORV_LAN_ADDRESS").c_str(), &address.sin_addr);
        socklen_t size = sizeof address;
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(fd_.get(), 16) != 0 ||
            ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    quint16 port() const { return port_; }

  private:
    zorv::UniqueFd fd_;
    quint16 port_ = 0;
};

// The phone in the other namespace: "open" when its connection to the server was accepted.
class Phone {
  public:
    std::string connect(quint16 port) {
        // Opened on first use, in the order the phone opens them.
        if (!ask_) {
            ask_.emplace(::open(environment("ZORV_PHONE_ASK").c_str(), O_WRONLY | O_CLOEXEC));
            answer_.emplace(::open(environment("ZORV_PHONE_ANSWER").c_str(), O_RDONLY | O_CLOEXEC));
        }
        const std::string line =
            environment("ZORV_LAN_ADDRESS") + " " + std::to_string(port) + "\n";
        if (::write(ask_->get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return "no phone";
        std::string said;
        char c = 0;
        while (::read(answer_->get(), &c, 1) == 1 && c != '\n')
            said += c;
        return said;
    }

  private:
    std::optional<zorv::UniqueFd> ask_;
    std::optional<zorv::UniqueFd> answer_;
};

std::size_t occurrences(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++count;
    return count;
}

// Whether anyone on the bus has called `member` of firewalld, refused calls included (the
// harness's monitor records them). The monitor may lag: a ping sent now, once recorded, says
// every earlier call is in the record too.
bool firewalld_was_asked(const std::string& member) {
    const auto calls = [] {
        return zorv::read_file(environment("ZORV_FIREWALLD_CALLS")).value_or("");
    };
    const std::size_t pings = occurrences(calls(), "member=Ping");
    QDBusConnection::systemBus().call(QDBusMessage::createMethodCall(
        "org.fedoraproject.FirewallD1", "/org/fedoraproject/FirewallD1",
        "org.freedesktop.DBus.Peer", "Ping"));
    if (!QTest::qWaitFor([&] { return occurrences(calls(), "member=Ping") > pings; }, kDeadlineMs))
        ADD_FAILURE() << "the monitor recorded no ping";
    return occurrences(calls(), "member=" + member + "\n") > 0;
}

std::optional<FirewalldFinding> check(quint16 port) {
    FirewalldCheck checking;
    QSignalSpy finished(&checking, &FirewalldCheck::finished);
    checking.start(QString::fromStdString(environment("ZORV_LAN_INTERFACE")), port);
    if (!finished.wait(kDeadlineMs)) return std::nullopt;
    return finished.at(0).at(0).value<FirewalldFinding>();
}

std::string verdict_of(quint16 port) {
    const auto finding = check(port);
    if (!finding) return "no answer";
    return verdict_name(finding->verdict) +
           (finding->detail.isEmpty() ? std::string() : ": " + finding->detail.toStdString());
}

// Opens and waits for the answer: "opened" or the refusal's sentence.
std::string open_port(FirewalldOpening& opening, const QString& zone, quint16 port,
                      std::chrono::seconds lifetime) {
    QSignalSpy opened(&opening, &FirewalldOpening::opened);
    QSignalSpy refused(&opening, &FirewalldOpening::refused);
    opening.open(zone, port, lifetime);
    if (!QTest::qWaitFor([&] { return opened.count() + refused.count() > 0; }, kDeadlineMs))
        return "no answer";
    return opened.count() > 0 ? "opened" : refused.at(0).at(0).toString().toStdString();
}

bool close_port(FirewalldOpening& opening) {
    QSignalSpy closed(&opening, &FirewalldOpening::closed);
    opening.close();
    return closed.count() > 0 || closed.wait(kDeadlineMs);
}

class Firewalld : public testing::Test {
  protected:
    void SetUp() override {
        qRegisterMetaType<FirewalldFinding>();
        ASSERT_NE(::geteuid(), 0u) << "the harness runs the test as an ordinary user";
        ASSERT_NE(server_.port(), 0) << "no server on " << environment("ZORV_LAN_ADDRESS");
    }
    Server server_;
    Phone phone_;
};

TEST_F(Firewalld, BlockedUntilOpenedForTheSessionAndClosedWhenItEnds) {
    const quint16 port = server_.port();
    const auto before = check(port);
    ASSERT_TRUE(before);
    EXPECT_EQ(verdict_name(before->verdict), std::string("blocked"));
    EXPECT_EQ(before->zone, "public");  // en0 is in no zone: the default zone applies
    EXPECT_EQ(phone_.connect(port), "closed");

    FirewalldOpening opening;
    ASSERT_EQ(open_port(opening, before->zone, port, 3600s), "opened");
    EXPECT_EQ(verdict_of(port), "open");
    EXPECT_EQ(phone_.connect(port), "open");

    ASSERT_TRUE(close_port(opening));
    EXPECT_EQ(verdict_of(port), "blocked");
    EXPECT_EQ(phone_.connect(port), "closed");
}

// Nothing stays open past the session, even when the app never closes it (killed, say):
// firewalld's own timeout takes the port away.
TEST_F(Firewalld, TheSessionsTimeLimitClosesWhatTheAppLeftOpen) {
    const quint16 port = server_.port();
    {
        FirewalldOpening opening;
        ASSERT_EQ(open_port(opening, "public", port, 2s), "opened");
        EXPECT_EQ(phone_.connect(port), "open");
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return verdict_of(port) == "blocked"; }, kDeadlineMs));
    EXPECT_EQ(phone_.connect(port), "closed");
}

// A port that was open before is left open when the session that found it so ends.
TEST_F(Firewalld, LeavesAPortItFoundOpenAsItWas) {
    const quint16 port = server_.port();
    FirewalldOpening first;
    ASSERT_EQ(open_port(first, "public", port, 3600s), "opened");
    FirewalldOpening second;
    ASSERT_EQ(open_port(second, "public", port, 3600s), "opened");
    ASSERT_TRUE(close_port(second));
    EXPECT_EQ(verdict_of(port), "open");
    EXPECT_EQ(phone_.connect(port), "open");
    ASSERT_TRUE(close_port(first));
    EXPECT_EQ(verdict_of(port), "blocked");
}

// polkit says no (the password dialog cancelled, or a user who may not change the firewall):
// a sentence, and the firewall as it was.
TEST_F(Firewalld, ARefusedChangeLeavesTheFirewallAsItWas) {
    const quint16 port = server_.port();
    FirewalldOpening opening;
    EXPECT_EQ(open_port(opening, "public", port, 3600s),
              "The firewall was not changed: permission to change it was refused or cancelled.");
    EXPECT_EQ(verdict_of(port), "blocked");
    EXPECT_EQ(phone_.connect(port), "closed");
    EXPECT_TRUE(close_port(opening));
}

// Debian's policy shows a zone's openings only to an administrator: the check says so rather
// than bringing up a password dialog for a question. firewalld lets polkit ask the user on every
// call, so the call that would need the password is never made.
TEST_F(Firewalld, HiddenWhenThePolicyShowsTheZoneOnlyAfterAPassword) {
    const auto finding = check(server_.port());
    ASSERT_TRUE(finding);
    EXPECT_EQ(verdict_name(finding->verdict), std::string("hidden"));
    EXPECT_EQ(finding->zone, "public");
    EXPECT_TRUE(firewalld_was_asked("getZoneOfInterface"));
    EXPECT_FALSE(firewalld_was_asked("getZoneSettings2"));
}

// Without polkit, firewalld answers root alone: not even the zone is told.
TEST_F(Firewalld, HiddenWhenFirewalldAnswersRootAlone) {
    const auto finding = check(server_.port());
    ASSERT_TRUE(finding);
    EXPECT_EQ(verdict_name(finding->verdict), std::string("hidden"));
    EXPECT_EQ(finding->zone, "");
}

// The password typed to open the port is no longer good when the session ends early: closing
// brings up no second dialog, and firewalld's timeout closes the port at the session's end.
TEST_F(Firewalld, NeverAsksForASecondPasswordToClose) {
    const quint16 port = server_.port();
    FirewalldOpening opening;
    ASSERT_EQ(open_port(opening, "public", port, 3s), "opened");
    ASSERT_TRUE(close_port(opening));
    EXPECT_FALSE(firewalld_was_asked("removePort"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return verdict_of(port) == "blocked"; }, kDeadlineMs));
}

// en0 in the trusted zone (target ACCEPT): every port is let in.
TEST_F(Firewalld, OpenInAZoneThatAcceptsEverything) {
    const auto finding = check(server_.port());
    ASSERT_TRUE(finding);
    EXPECT_EQ(verdict_name(finding->verdict), std::string("open"));
    EXPECT_EQ(finding->zone, "trusted");
    EXPECT_EQ(phone_.connect(server_.port()), "open");
}

// A port range in the zone that holds the session's port.
TEST_F(Firewalld, OpenWhenAPortRangeHoldsThePort) {
    const auto finding = check(server_.port());
    ASSERT_TRUE(finding);
    EXPECT_EQ(verdict_name(finding->verdict), std::string("open"));
    EXPECT_EQ(phone_.connect(server_.port()), "open");
}

}  // namespace

// Without firewalld on the bus nothing is blocked by it, and there is nothing to open.
TEST(NoFirewalld, AbsentWhenNoFirewalldAnswers) {
    qRegisterMetaType<FirewalldFinding>();
    const auto finding = check(8080);
    ASSERT_TRUE(finding);
    EXPECT_EQ(verdict_name(finding->verdict), std::string("absent"));
    FirewalldOpening opening;
    EXPECT_EQ(open_port(opening, "public", 8080, 60s),
              "The firewall (firewalld) is no longer running, so there is nothing to open.");
}
