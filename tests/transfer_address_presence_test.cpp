// Whether the session's address is still this computer's: from a given list, and from the
// system's own in a network namespace of the test's.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/own_network_namespace.h"
#include "transfer/address_presence.h"

namespace zorv::transfer {
namespace {

constexpr Ipv4Address kSession{192, 168, 77, 2};

TEST(HoldsAddress, OnlyOnAnInterfaceThatIsUpAndRunning) {
    const struct {
        const char* what;
        std::vector<InterfaceAddress> interfaces;
        bool held;
    } cases[] = {
        {"still on en0", {{"en0", kSession}}, true},
        {"moved to another interface",
         {{"lo", Ipv4Address{127, 0, 0, 1}}, {"wlan0", kSession}},
         true},
        {"the cable is out (no carrier)", {{"en0", kSession, false}}, false},
        {"another Wi-Fi gave another address", {{"en0", Ipv4Address{10, 0, 0, 7}}}, false},
        {"only IPv6 left", {{"en0", std::nullopt}}, false},
        {"no interfaces", {}, false},
        {"one running interface of two holds it",
         {{"en0", kSession, false}, {"en1", kSession}},
         true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(holds_address(c.interfaces, kSession), c.held) << c.what;
}

bool held() {
    const auto answer = address_still_held(kSession);
    return answer && *answer;
}

// The watcher's question as the system answers it: the carrier goes and comes back, the
// interface goes down, the address goes away.
TEST(AddressStillHeld, FollowsTheSystemsInterfaceList) {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
    using zorv::test::shell;
    const std::string refused = zorv::test::in_own_network_namespace([] {
        ASSERT_TRUE(
            shell("ip link add en0 type veth peer name en0peer && "
                  "ip addr add 192.168.77.2/24 dev en0 && ip link set en0 up && "
                  "ip link set en0peer up"));
        EXPECT_TRUE(zorv::test::eventually(held));
        ASSERT_TRUE(shell("ip link set en0peer down"));  // the cable is out
        EXPECT_TRUE(zorv::test::eventually([] { return !held(); }));
        ASSERT_TRUE(shell("ip link set en0peer up"));
        EXPECT_TRUE(zorv::test::eventually(held));
        ASSERT_TRUE(shell("ip link set en0 down"));
        EXPECT_TRUE(zorv::test::eventually([] { return !held(); }));
        ASSERT_TRUE(shell("ip link set en0 up"));
        EXPECT_TRUE(zorv::test::eventually(held));
        ASSERT_TRUE(shell("ip addr del 192.168.77.2/24 dev en0"));
        EXPECT_TRUE(zorv::test::eventually([] {
            const auto answer = address_still_held(kSession);
            return answer && !*answer;
        }));
    });
    EXPECT_EQ(refused, "");
}

}  // namespace
}  // namespace zorv::transfer
