// The kind of network an interface is, from a /sys/class/net tree the test lays out as the
// kernel does: Wi-Fi by its wireless folders, Ethernet by its link type and real adapter.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "transfer/interface_kind.h"

namespace zorv::transfer {
namespace {

namespace fs = std::filesystem;

TEST(InterfaceKind, AsTheSystemSaysNotByName) {
    test::TempDir sys;
    const fs::path net = sys / "class/net";
    // Wi-Fi: "wireless" (wext) or "phy80211" (cfg80211), whatever the name.
    test::write_bytes(net / "wlp2s0/type", "1\n");
    fs::create_directories(net / "wlp2s0/phy80211");
    test::write_bytes(net / "en1/type", "1\n");
    fs::create_directories(net / "en1/wireless");
    fs::create_directories(net / "en1/device");
    // Ethernet: link type 1 with an adapter behind it.
    test::write_bytes(net / "enp3s0/type", "1\n");
    fs::create_directories(net / "enp3s0/device");
    test::write_bytes(net / "wlan9/type", "1\n");  // a Wi-Fi name on a cable
    fs::create_directories(net / "wlan9/device");
    // Other: Ethernet-typed without an adapter (veth, bridges), tunnels, loopback.
    test::write_bytes(net / "veth0/type", "1\n");
    test::write_bytes(net / "tun0/type", "65534\n");
    test::write_bytes(net / "lo/type", "772\n");
    fs::create_directories(net / "lo/device");
    test::write_bytes(net / "junk/type", "one\n");
    fs::create_directories(net / "junk/device");

    const struct {
        const char* name;
        InterfaceKind kind;
    } cases[] = {
        {"wlp2s0", InterfaceKind::WiFi},     {"en1", InterfaceKind::WiFi},
        {"enp3s0", InterfaceKind::Ethernet}, {"wlan9", InterfaceKind::Ethernet},
        {"veth0", InterfaceKind::Other},     {"tun0", InterfaceKind::Other},
        {"lo", InterfaceKind::Other},        {"junk", InterfaceKind::Other},
        {"missing0", InterfaceKind::Other},  {"..", InterfaceKind::Other},
        {"", InterfaceKind::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kind_name(linux_interface_kind(net, c.name)), kind_name(c.kind)) << c.name;
}

// A name with a slash is no interface's: it never leads the lookup out of the tree.
TEST(InterfaceKind, NeverLooksOutsideTheInterfacesFolder) {
    test::TempDir sys;
    const fs::path net = sys / "class/net";
    fs::create_directories(net);
    fs::create_directories(sys / "class/outside/wireless");
    EXPECT_EQ(linux_interface_kind(net, "../outside"), InterfaceKind::Other);
    EXPECT_EQ(linux_interface_kind(net, ".."), InterfaceKind::Other);
}

TEST(InterfaceKind, NamesForTheWindow) {
    EXPECT_STREQ(kind_name(InterfaceKind::WiFi), "Wi-Fi");
    EXPECT_STREQ(kind_name(InterfaceKind::Ethernet), "Ethernet");
    EXPECT_STREQ(kind_name(InterfaceKind::Other), "other");
}

}  // namespace
}  // namespace zorv::transfer
