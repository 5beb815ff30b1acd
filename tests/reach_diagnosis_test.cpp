// What may keep a phone out, read from a file system tree the test lays out as the system
// does (ufw's files, the kernel's routing tables, /sys/class/net): each machine a row.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "reach/diagnosis.h"
#include "reach/ufw_state.h"
#include "support/temp_dir.h"

namespace zorv::reach {
namespace {

namespace fs = std::filesystem;

constexpr char kRouteHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// The default route through the home router, and the LAN itself.
constexpr char kWifiRoutes[] =
    "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "wlp2s0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n";
// OpenVPN's halves: 0.0.0.0/1 and 128.0.0.0/1 through tun0, beside the Wi-Fi's default route.
constexpr char kOpenVpnHalves[] =
    "tun0\t00000000\t0100080A\t0003\t0\t0\t0\t00000080\t0\t0\t0\n"
    "tun0\t00000080\t0100080A\t0003\t0\t0\t0\t00000080\t0\t0\t0\n";
// A default route through wg0 with a better metric than the Wi-Fi's.
constexpr char kWireGuardDefault[] = "wg0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n";
// The same, marked unreachable (a kill switch's placeholder): not a route anything takes.
constexpr char kRejectDefault[] = "wg0\t00000000\t00000000\t0201\t0\t0\t10\t00000000\t0\t0\t0\n";
// IPv6 default routes: through the Wi-Fi, through a tunnel, and loopback's "unreachable" one.
constexpr char kIpv6Wifi[] =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fe800000000000000000000000000001 00000400 00000003 00000000 00000003   wlp2s0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
constexpr char kIpv6Tunnel[] =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000001 00000003 00000000 00000001    vpn7\n";

struct Machine {
    const char* what;
    std::string ufw_conf;      // "" : ufw is not installed
    std::string ufw_defaults;  // "" : no /etc/default/ufw
    std::string ipv4_routes;   // rows after the header
    std::string ipv6_routes;
    std::vector<std::pair<std::string, std::string>> sys;  // file under sys/class/net, content
    std::vector<std::pair<BlockerKind, std::string>> found;
};

void lay_out(const fs::path& root, const Machine& m) {
    if (!m.ufw_conf.empty()) test::write_bytes(root / "etc/ufw/ufw.conf", m.ufw_conf);
    if (!m.ufw_defaults.empty()) test::write_bytes(root / "etc/default/ufw", m.ufw_defaults);
    test::write_bytes(root / "proc/net/route", kRouteHeader + m.ipv4_routes);
    test::write_bytes(root / "proc/net/ipv6_route", m.ipv6_routes);
    fs::create_directories(root / "sys/class/net");
    for (const auto& [file, content] : m.sys)
        test::write_bytes(root / "sys/class/net" / file, content);
}

const std::string kUfwOn = "# /etc/ufw/ufw.conf\n\nENABLED=yes\nLOGLEVEL=low\n";
const std::string kUfwOff = "ENABLED=no\nLOGLEVEL=low\n";
const std::string kDrop =
    "IPV6=yes\nDEFAULT_INPUT_POLICY=\"DROP\"\nDEFAULT_OUTPUT_POLICY=\"ACCEPT\"\n";

TEST(DiagnoseReach, FindsWhatKeepsAPhoneOut) {
    const std::vector<Machine> machines = {
        {"nothing in the way", "", "", kWifiRoutes, kIpv6Wifi, {{"wlp2s0/type", "1\n"}}, {}},
        {"ufw on, dropping", kUfwOn, kDrop, kWifiRoutes, "", {}, {{BlockerKind::Ufw, "wlp2s0"}}},
        {"ufw on, refusing (quoted, lower case)",
         "ENABLED='YES'\n",
         "DEFAULT_INPUT_POLICY='reject'\n",
         kWifiRoutes,
         "",
         {},
         {{BlockerKind::Ufw, "wlp2s0"}}},
        {"ufw on, accepting", kUfwOn, "DEFAULT_INPUT_POLICY=\"ACCEPT\"\n", kWifiRoutes, "", {}, {}},
        {"ufw on, policy not written down: ufw drops",
         kUfwOn,
         "",
         kWifiRoutes,
         "",
         {},
         {{BlockerKind::Ufw, "wlp2s0"}}},
        {"ufw installed but off", kUfwOff, kDrop, kWifiRoutes, "", {}, {}},
        {"ufw turned off by a later line", kUfwOn + "ENABLED=no\n", kDrop, kWifiRoutes, "", {}, {}},
        {"a commented-out setting counts for nothing",
         "#ENABLED=yes\nENABLED=no\n",
         kDrop,
         kWifiRoutes,
         "",
         {},
         {}},
        {"OpenVPN's halves through tun0",
         "",
         "",
         std::string(kWifiRoutes) + kOpenVpnHalves,
         "",
         {{"tun0/tun_flags", "0x1001\n"}},
         {{BlockerKind::Vpn, "tun0"}}},
        {"WireGuard's default route with a better metric",
         "",
         "",
         std::string(kWifiRoutes) + kWireGuardDefault,
         "",
         {{"wg0/type", "65534\n"}},
         {{BlockerKind::Vpn, "wg0"}}},
        {"an unreachable placeholder is not the way out",
         "",
         "",
         std::string(kWifiRoutes) + kRejectDefault,
         "",
         {{"wg0/type", "65534\n"}},
         {}},
        {"a tunnel known by its link type alone (IPv6)",
         "",
         "",
         kWifiRoutes,
         kIpv6Tunnel,
         {{"vpn7/type", "65534\n"}},
         {{BlockerKind::Vpn, "vpn7"}}},
        {"a ppp link",
         "",
         "",
         "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n",
         "",
         {},
         {{BlockerKind::Vpn, "ppp0"}}},
        {"one tunnel for both families is named once",
         "",
         "",
         kWireGuardDefault,
         "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
         "00000000000000000000000000000000 00000001 00000003 00000000 00000001     wg0\n",
         {{"wg0/type", "65534\n"}},
         {{BlockerKind::Vpn, "wg0"}}},
        {"two tunnels, one per family",
         "",
         "",
         kWireGuardDefault,
         kIpv6Tunnel,
         {{"wg0/type", "65534\n"}, {"vpn7/type", "65534\n"}},
         {{BlockerKind::Vpn, "wg0"}, {BlockerKind::Vpn, "vpn7"}}},
        {"ufw and a VPN",
         kUfwOn,
         kDrop,
         std::string(kWifiRoutes) + kOpenVpnHalves,
         "",
         {{"tun0/tun_flags", "0x1001\n"}},
         {{BlockerKind::Ufw, "wlp2s0"}, {BlockerKind::Vpn, "tun0"}}},
        {"an Ethernet default route is no tunnel",
         "",
         "",
         "enp3s0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "",
         {{"enp3s0/type", "1\n"}},
         {}},
        {"no routes at all", "", "", "", "", {}, {}},
    };
    for (const Machine& m : machines) {
        test::TempDir root;
        lay_out(root.path(), m);
        const auto found = diagnose_reach({"wlp2s0", 51234}, root.path());
        std::vector<std::pair<BlockerKind, std::string>> kinds;
        for (const Blocker& blocker : found)
            kinds.emplace_back(blocker.kind, blocker.interface);
        EXPECT_EQ(kinds, m.found) << m.what;
    }
}

TEST(DiagnoseReach, SaysWhatToDo) {
    test::TempDir root;
    lay_out(root.path(), {"ufw and a VPN",
                          kUfwOn,
                          kDrop,
                          std::string(kWifiRoutes) + kOpenVpnHalves,
                          "",
                          {{"tun0/tun_flags", "0x1001\n"}},
                          {}});
    const auto found = diagnose_reach({"wlp2s0", 51234}, root.path());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].command, "sudo ufw allow in on wlp2s0 to any port 51234 proto tcp");
    EXPECT_EQ(found[0].undo, "sudo ufw delete allow in on wlp2s0 to any port 51234 proto tcp");
    EXPECT_NE(found[0].sentence.find("ufw"), std::string::npos) << found[0].sentence;
    EXPECT_EQ(found[1].sentence,
              "A VPN (tun0) carries this computer's connections. Some VPNs block the local "
              "network: allow local network access in its settings, or pause it while the iPhone "
              "downloads.");
    EXPECT_EQ(found[1].command, "");
}

// Without ufw, /proc or /sys (macOS, say) nothing is found and nothing fails.
TEST(DiagnoseReach, NothingToReadIsNothingFound) {
    test::TempDir root;
    EXPECT_TRUE(diagnose_reach({"en0", 8080}, root.path()).empty());
}

// The command is pasted into a shell: an interface name the shell would read is quoted.
TEST(UfwCommand, QuotesAnInterfaceNameTheShellWouldRead) {
    const struct {
        const char* interface;
        const char* command;
    } cases[] = {
        {"wlp2s0", "sudo ufw allow in on wlp2s0 to any port 8080 proto tcp"},
        {"eth0.100", "sudo ufw allow in on eth0.100 to any port 8080 proto tcp"},
        {"a;rm", "sudo ufw allow in on 'a;rm' to any port 8080 proto tcp"},
        {"$(x)", "sudo ufw allow in on '$(x)' to any port 8080 proto tcp"},
        {"it's", "sudo ufw allow in on 'it'\\''s' to any port 8080 proto tcp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ufw_allow_command(c.interface, 8080), c.command);
}

}  // namespace
}  // namespace zorv::reach
