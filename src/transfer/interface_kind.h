// What kind of network an interface is, as the system itself says (not guessed from its name),
// so the window can tell the photographer which network the code uses: "Wi-Fi", "Ethernet".
#pragma once

#include <filesystem>
#include <string>

namespace zorv::transfer {

enum class InterfaceKind { WiFi, Ethernet, Other };

// Linux, from the interface's folder under `class_net` (normally /sys/class/net): Wi-Fi when it
// has "wireless" or "phy80211"; Ethernet when its link type is Ethernet (1) and a real adapter
// ("device") stands behind it; anything else (veth, bridges, tunnels, loopback) is Other.
InterfaceKind linux_interface_kind(const std::filesystem::path& class_net, const std::string& name);

// This system's answer. On macOS the kind comes from SystemConfiguration's interface type
// (kSCNetworkInterfaceTypeIEEE80211, kSCNetworkInterfaceTypeEthernet); until that is wired
// there, every interface is Other.
InterfaceKind system_interface_kind(const std::string& name);

// "Wi-Fi", "Ethernet", "other"
const char* kind_name(InterfaceKind kind);

}  // namespace zorv::transfer
