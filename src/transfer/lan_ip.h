// The private IPv4 address a transfer session listens on and writes into its QR code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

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
};

// Which naming rules apply. macOS names its Wi-Fi and Ethernet "en*"; a Linux machine also has
// "wl*"/"eth*" and often container, VM and VPN interfaces whose addresses a phone cannot reach.
enum class Platform { MacOs, Linux };

Platform this_platform();

// Keeps private (RFC 1918) IPv4 addresses of interfaces that are not tunnels or bridges, ranks
// them by interface name and returns the first of the best rank, in the system's order.
Result<Ipv4Address> choose_lan_address(const std::vector<InterfaceAddress>& interfaces,
                                       Platform platform);

// The system's interface list (getifaddrs), IPv4 and IPv6 entries in the system's order.
Result<std::vector<InterfaceAddress>> read_interfaces();

// Reads the interface list afresh and chooses from it.
Result<Ipv4Address> lan_ip();

// The message when the interface list cannot be read; `status` is getifaddrs' return value.
std::string enumeration_failure_message(int status);

// "192.168.1.5"
std::string dotted(const Ipv4Address& address);

}  // namespace zorv::transfer
