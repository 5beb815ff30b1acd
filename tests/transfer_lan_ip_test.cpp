#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>

#include "support/own_network_namespace.h"
#include "transfer/lan_ip.h"

namespace zorv::transfer {
namespace {

constexpr const char* kNoAddress = kNoAddressMessage;

InterfaceAddress v4(std::string name, Ipv4Address address) {
    return {std::move(name), address};
}
InterfaceAddress v6(std::string name) {
    return {std::move(name), std::nullopt};
}
InterfaceAddress v4_idle(std::string name, Ipv4Address address) {
    return {std::move(name), address, false};
}

struct Case {
    const char* what;
    std::vector<InterfaceAddress> interfaces;
    std::optional<Ipv4Address> on_mac;    // nullopt: the message
    std::optional<Ipv4Address> on_linux;  // nullopt: the message
};

TEST(ChooseLanAddress, FiltersAndRanksOnBothPlatforms) {
    const Case cases[] = {
        {"en0 wins over an en* listed before it",
         {v4("en1", {10, 0, 0, 2}), v4("en0", {192, 168, 1, 5})},
         Ipv4Address{192, 168, 1, 5},
         Ipv4Address{192, 168, 1, 5}},
        {"bridges are passed over",
         {v4("bridge100", {192, 168, 2, 1}), v4("en5", {192, 168, 3, 4})},
         Ipv4Address{192, 168, 3, 4},
         Ipv4Address{192, 168, 3, 4}},
        {"a bridge alone", {v4("bridge100", {192, 168, 2, 1})}, std::nullopt, std::nullopt},
        {"a utun alone", {v4("utun3", {10, 8, 0, 2})}, std::nullopt, std::nullopt},
        {"link-local and loopback",
         {v4("en0", {169, 254, 10, 20}), v4("lo0", {127, 0, 0, 1})},
         std::nullopt,
         std::nullopt},
        {"172.32/16 is outside 172.16/12",
         {v4("en0", {172, 32, 0, 1})},
         std::nullopt,
         std::nullopt},
        {"172.31.255.254 is inside 172.16/12",
         {v4("en0", {172, 32, 0, 1}), v4("en0", {172, 31, 255, 254})},
         Ipv4Address{172, 31, 255, 254},
         Ipv4Address{172, 31, 255, 254}},
        {"172.16.0.0 is the first of 172.16/12",
         {v4("en2", {172, 15, 255, 255}), v4("en2", {172, 16, 0, 0})},
         Ipv4Address{172, 16, 0, 0},
         Ipv4Address{172, 16, 0, 0}},
        {"eth0 ranks below en7 on macOS, beside it on Linux",
         {v4("eth0", {192, 168, 0, 9}), v4("en7", {10, 1, 1, 1})},
         Ipv4Address{10, 1, 1, 1},
         Ipv4Address{192, 168, 0, 9}},
        {"two addresses on one interface: the first listed",
         {v4("en0", {192, 168, 1, 7}), v4("en0", {10, 0, 0, 7})},
         Ipv4Address{192, 168, 1, 7},
         Ipv4Address{192, 168, 1, 7}},
        {"two of rank 2: the first listed",
         {v4("ppp0", {10, 2, 0, 1}), v4("ipsec0", {10, 3, 0, 1})},
         Ipv4Address{10, 2, 0, 1},
         Ipv4Address{10, 2, 0, 1}},
        {"carrier-grade NAT and public addresses never qualify",
         {v4("en0", {100, 64, 0, 1}), v4("en1", {8, 8, 8, 8}), v4("en2", {11, 0, 0, 1}),
          v4("en3", {192, 169, 0, 1})},
         std::nullopt,
         std::nullopt},
        {"IPv6 entries are never chosen", {v6("en0"), v6("en1")}, std::nullopt, std::nullopt},
        {"IPv6 on en0 does not lift its IPv4 sibling on another interface",
         {v6("en0"), v4("awdl0", {10, 0, 0, 1})},
         Ipv4Address{10, 0, 0, 1},
         Ipv4Address{10, 0, 0, 1}},
        {"nothing listed", {}, std::nullopt, std::nullopt},
        {"Linux container, VM and VPN interfaces are passed over there only",
         {v4("docker0", {172, 17, 0, 1}), v4("br-1a2b", {172, 18, 0, 1}),
          v4("virbr0", {192, 168, 122, 1}), v4("veth9f", {10, 0, 3, 1}), v4("tun0", {10, 8, 0, 1}),
          v4("tap0", {10, 9, 0, 1}), v4("wg0", {10, 10, 0, 1}), v4("tailscale0", {10, 11, 0, 1}),
          v4("zt7nnig26", {10, 12, 0, 1})},
         Ipv4Address{172, 17, 0, 1},
         std::nullopt},
        {"Linux: a bridge listed first does not beat Wi-Fi",
         {v4("docker0", {172, 17, 0, 1}), v4("wlp2s0", {192, 168, 1, 20})},
         Ipv4Address{172, 17, 0, 1},
         Ipv4Address{192, 168, 1, 20}},
        {"Linux: wl*, en* and eth* share rank 1, en0 keeps rank 0",
         {v4("wlan0", {192, 168, 1, 2}), v4("enp3s0", {192, 168, 1, 3}),
          v4("en0", {192, 168, 1, 4})},
         Ipv4Address{192, 168, 1, 4},
         Ipv4Address{192, 168, 1, 4}},
        {"Linux: Wi-Fi beats an unknown interface listed first",
         {v4("ppp0", {10, 2, 0, 1}), v4("wlan0", {192, 168, 1, 2})},
         Ipv4Address{10, 2, 0, 1},
         Ipv4Address{192, 168, 1, 2}},
        {"an interface named exactly 'en' is rank 1",
         {v4("ppp0", {10, 2, 0, 1}), v4("en", {10, 3, 0, 1})},
         Ipv4Address{10, 3, 0, 1},
         Ipv4Address{10, 3, 0, 1}},
    };
    for (const Case& c : cases) {
        for (const Platform platform : {Platform::MacOs, Platform::Linux}) {
            const auto& expected = platform == Platform::MacOs ? c.on_mac : c.on_linux;
            const auto chosen = choose_lan_address(c.interfaces, platform);
            const char* name = platform == Platform::MacOs ? "macOS" : "Linux";
            // The candidates' list begins with the choice.
            const auto candidates = lan_candidates(
                c.interfaces, platform, [](const std::string&) { return InterfaceKind::Other; });
            if (expected) {
                ASSERT_TRUE(chosen) << c.what << " (" << name << "): " << chosen.error();
                EXPECT_EQ(dotted(*chosen), dotted(*expected)) << c.what << " (" << name << ")";
                ASSERT_FALSE(candidates.empty()) << c.what << " (" << name << ")";
                EXPECT_EQ(dotted(candidates.front().address), dotted(*expected))
                    << c.what << " (" << name << ")";
            } else {
                EXPECT_TRUE(candidates.empty()) << c.what << " (" << name << ")";
                ASSERT_FALSE(chosen) << c.what << " (" << name << ") chose " << dotted(*chosen);
                EXPECT_EQ(chosen.error(), kNoAddress) << c.what << " (" << name << ")";
            }
        }
    }
}

// An interface that is down, or up without a carrier, keeps its static address; a phone cannot
// reach it there, so it is never chosen, even as the only one.
TEST(ChooseLanAddress, NeverAnInterfaceThatIsDownOrWithoutCarrier) {
    const struct {
        const char* what;
        std::vector<InterfaceAddress> interfaces;
        std::optional<Ipv4Address> expected;
    } cases[] = {
        {"en0 without carrier gives way to en1",
         {v4_idle("en0", {192, 168, 1, 5}), v4("en1", {10, 0, 0, 2})},
         Ipv4Address{10, 0, 0, 2}},
        {"only interfaces without carrier", {v4_idle("en0", {192, 168, 1, 5})}, std::nullopt},
        {"the running one of two addresses on different interfaces",
         {v4_idle("wlan0", {192, 168, 1, 2}), v4_idle("en0", {192, 168, 1, 4}),
          v4("eth1", {172, 16, 0, 9})},
         Ipv4Address{172, 16, 0, 9}},
    };
    for (const auto& c : cases) {
        for (const Platform platform : {Platform::MacOs, Platform::Linux}) {
            const auto chosen = choose_lan_address(c.interfaces, platform);
            if (c.expected) {
                ASSERT_TRUE(chosen) << c.what << ": " << chosen.error();
                EXPECT_EQ(dotted(*chosen), dotted(*c.expected)) << c.what;
            } else {
                ASSERT_FALSE(chosen) << c.what << " chose " << dotted(*chosen);
                EXPECT_EQ(chosen.error(), kNoAddress) << c.what;
            }
        }
    }
}

// The window offers the other networks: every candidate, best first, with its kind.
TEST(LanCandidates, EveryQualifyingAddressBestFirstWithItsKind) {
    const std::map<std::string, InterfaceKind> kinds = {{"wlp2s0", InterfaceKind::WiFi},
                                                        {"enp3s0", InterfaceKind::Ethernet}};
    const KindOf kind_of = [&](const std::string& name) {
        const auto found = kinds.find(name);
        return found == kinds.end() ? InterfaceKind::Other : found->second;
    };
    const std::vector<InterfaceAddress> interfaces = {
        v4("lo", {127, 0, 0, 1}),        v4("ppp0", {10, 2, 0, 1}),
        v4("wlp2s0", {192, 168, 1, 20}), v6("wlp2s0"),
        v4("docker0", {172, 17, 0, 1}),  v4_idle("en0", {192, 168, 7, 7}),
        v4("enp3s0", {192, 168, 50, 3}), v4("wlp2s0", {10, 9, 0, 20}),
        v4("enp3s0", {100, 64, 1, 1}),
    };
    const std::vector<LanCandidate> expected = {
        {"wlp2s0", {192, 168, 1, 20}, InterfaceKind::WiFi},
        {"enp3s0", {192, 168, 50, 3}, InterfaceKind::Ethernet},
        {"wlp2s0", {10, 9, 0, 20}, InterfaceKind::WiFi},
        {"ppp0", {10, 2, 0, 1}, InterfaceKind::Other},
    };
    EXPECT_EQ(lan_candidates(interfaces, Platform::Linux, kind_of), expected);
    EXPECT_EQ(choose_lan_address(interfaces, Platform::Linux), expected.front().address);
}

// The system's own flags, in a network namespace of the test's: an en0 with its address whose
// other end is down has no carrier and is not chosen; once the other end is up, it is.
TEST(LanIp, ChoosesAnInterfaceOnlyWhileItHasCarrier) {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
    using zorv::test::shell;
    const std::string refused = zorv::test::in_own_network_namespace([&] {
        ASSERT_TRUE(
            shell("ip link add en0 type veth peer name en0peer && "
                  "ip addr add 192.168.77.2/24 dev en0 && ip link set en0 up"));
        const auto without_carrier = lan_ip();
        ASSERT_FALSE(without_carrier) << dotted(*without_carrier);
        EXPECT_EQ(without_carrier.error(), kNoAddress);

        ASSERT_TRUE(shell("ip link set en0peer up"));
        EXPECT_TRUE(zorv::test::eventually([] {
            return lan_ip() == Ipv4Address{192, 168, 77, 2};
        }));
        const auto candidates = lan_candidates();
        ASSERT_TRUE(candidates) << candidates.error();
        ASSERT_EQ(candidates->size(), 1u);
        EXPECT_EQ(candidates->front().name, "en0");

        ASSERT_TRUE(shell("ip link set en0 down"));
        EXPECT_TRUE(zorv::test::eventually([] { return !lan_ip(); }));
    });
    EXPECT_EQ(refused, "");
}

TEST(LanIp, EnumerationFailureMessage) {
    EXPECT_EQ(enumeration_failure_message(-1),
              "An error occurred executing the underlying strategy error.\n"
              "GetIfAddrs returned error: -1");
}

// The system's own list, read without root: loopback is always there, and whatever the real
// choice is, it is a private address (or the message).
TEST(ReadInterfaces, ListsLoopbackAndTheChoiceIsPrivate) {
    const auto interfaces = read_interfaces();
    ASSERT_TRUE(interfaces) << interfaces.error();
    const bool has_loopback =
        std::any_of(interfaces->begin(), interfaces->end(), [](const InterfaceAddress& entry) {
            return entry.name == (this_platform() == Platform::MacOs ? "lo0" : "lo") &&
                   entry.ipv4 == Ipv4Address{127, 0, 0, 1};
        });
    EXPECT_TRUE(has_loopback);

    const auto chosen = lan_ip();
    if (!chosen) {
        EXPECT_EQ(chosen.error(), kNoAddress);
        return;
    }
    const Ipv4Address a = *chosen;
    EXPECT_TRUE(a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) ||
                (a[0] == 192 && a[1] == 168))
        << dotted(a);
    EXPECT_EQ(chosen, choose_lan_address(*interfaces, this_platform()));
}

}  // namespace
}  // namespace zorv::transfer
