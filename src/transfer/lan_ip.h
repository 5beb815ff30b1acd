// The private IPv4 address a transfer session listens on and writes into its QR code.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "transfer/interface_kind.h"

namespace zorv::transfer {

using Ipv4Address = std::array<std::uint8_t, 4>;

// When no address will do. The users are on Macs; elsewhere the text names the computer.
#ifdef __APPLE__
inline constexpr char kNoAddressMessage[] =
    "Connect your Mac and iPhone to the same Wi-Fi, then try again.";
#else
inline constexpr char kNoAddressMessage[] =
    "Connect your computer and iPhone to the same Wi-Fi, then try again.";
#endif

// One entry of the system's interface list. IPv6 entries carry no IPv4 address; they are
// listed so that the choice sees exactly what the system reported.
struct InterfaceAddress {
    std::string name;
    std::optional<Ipv4Address> ipv4;
    // IFF_UP and IFF_RUNNING: an interface that is down or has lost its carrier (a cable pulled,
    // Wi-Fi gone) keeps a static address, but no phone reaches it there.
    bool up_and_running = true;
};

// One address a phone on the same network could reach, and the interface holding it.
struct LanCandidate {
    std::string name;
    Ipv4Address address;
    InterfaceKind kind;
    bool operator==(const LanCandidate&) const = default;
};

using KindOf = std::function<InterfaceKind(const std::string& name)>;

// Which naming rules apply. macOS names its Wi-Fi and Ethernet "en*"; a Linux machine also has
// "wl*"/"eth*" and often container, VM and VPN interfaces whose addresses a phone cannot reach.
enum class Platform { MacOs, Linux };

Platform this_platform();

// Keeps private (RFC 1918) IPv4 addresses of interfaces that are up and running and are not
// tunnels or bridges, and ranks them by interface name: every one, best first (a stable order:
// among equals, the system's order), each with its interface's kind from `kind_of`.
std::vector<LanCandidate> lan_candidates(const std::vector<InterfaceAddress>& interfaces,
                                         Platform platform, const KindOf& kind_of);

// The first of lan_candidates, or kNoAddressMessage.
Result<Ipv4Address> choose_lan_address(const std::vector<InterfaceAddress>& interfaces,
                                       Platform platform);

// The system's interface list (getifaddrs), IPv4 and IPv6 entries in the system's order.
Result<std::vector<InterfaceAddress>> read_interfaces();

// Reads the interface list afresh and chooses from it.
Result<Ipv4Address> lan_ip();

// Reads the interface list afresh: every candidate, best first, with the system's kinds.
Result<std::vector<LanCandidate>> lan_candidates();

// The message when the interface list cannot be read; `status` is getifaddrs' return value.
std::string enumeration_failure_message(int status);

// "192.168.1.5"
std::string dotted(const Ipv4Address& address);

}  // namespace zorv::transfer
