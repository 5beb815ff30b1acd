// Which interface carries this computer's traffic to the internet, and whether it is a VPN's
// tunnel. Some VPNs also turn away the local network, the phone included. Linux reads the main
// routing table from /proc (any user may); routes a VPN puts in a table of its own behind a
// policy rule (wg-quick, Tailscale's exit node) are not in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorv::reach {

// The interfaces of the IPv4 and the IPv6 default route in `proc_net` ("route", "ipv6_route"),
// each present when there is one. OpenVPN's pair of halves (0.0.0.0/1 and 128.0.0.0/1) counts
// as a default route, and wins over 0.0.0.0/0 as the kernel's longest match would.
struct DefaultRoutes {
    std::optional<std::string> ipv4;
    std::optional<std::string> ipv6;
};
DefaultRoutes read_default_routes(const std::filesystem::path& proc_net);

// Whether `name` is a tunnel: by the system's word under `class_net` (link type "none", 65534,
// as tun and WireGuard have, or ppp, 512; a "tun_flags" file), or by its name (tun, wg,
// tailscale, ppp, ipsec, utun) where the system says nothing.
bool is_tunnel(const std::filesystem::path& class_net, const std::string& name);

}  // namespace zorv::reach
