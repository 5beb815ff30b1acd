#include "transfer/lan_ip.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace zorv::transfer {
namespace {

bool starts_with_any(std::string_view name, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view prefix) { return name.starts_with(prefix); });
}

bool is_private(const Ipv4Address& a) {
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

bool passed_over(std::string_view name, Platform platform) {
    if (starts_with_any(name, {"utun", "bridge"})) return true;
    // Container bridges, VM networks and VPN tunnels: the phone on the Wi-Fi cannot reach them.
    return platform == Platform::Linux &&
           starts_with_any(
               name, {"docker", "br-", "virbr", "veth", "tun", "tap", "wg", "tailscale", "zt"});
}

int rank(std::string_view name, Platform platform) {
    if (name == "en0") return 0;
    if (name.starts_with("en")) return 1;
    if (platform == Platform::Linux && starts_with_any(name, {"wl", "eth"})) return 1;
    return 2;
}

bool up_and_running(unsigned flags) {
    return (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
}

}  // namespace

Platform this_platform() {
#if defined(__APPLE__)
    return Platform::MacOs;
#else
    return Platform::Linux;
#endif
}

std::vector<LanCandidate> lan_candidates(const std::vector<InterfaceAddress>& interfaces,
                                         Platform platform, const KindOf& kind_of) {
    struct Ranked {
        const InterfaceAddress* entry;
        int rank;
    };
    std::vector<Ranked> kept;
    for (const InterfaceAddress& entry : interfaces) {
        if (!entry.up_and_running || !entry.ipv4 || !is_private(*entry.ipv4) ||
            passed_over(entry.name, platform))
            continue;
        kept.push_back({&entry, rank(entry.name, platform)});
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });
    std::vector<LanCandidate> candidates;
    candidates.reserve(kept.size());
    for (const Ranked& ranked : kept)
        candidates.push_back(
            {ranked.entry->name, *ranked.entry->ipv4, kind_of(ranked.entry->name)});
    return candidates;
}

Result<Ipv4Address> choose_lan_address(const std::vector<InterfaceAddress>& interfaces,
                                       Platform platform) {
    const auto candidates = lan_candidates(interfaces, platform,
                                           [](const std::string&) { return InterfaceKind::Other; });
    if (candidates.empty()) return fail(kNoAddressMessage);
    return candidates.front().address;
}

std::string enumeration_failure_message(int status) {
    return "An error occurred executing the underlying strategy error.\n"
           "GetIfAddrs returned error: " +
           std::to_string(status);
}

Result<std::vector<InterfaceAddress>> read_interfaces() {
    ifaddrs* list = nullptr;
    const int status = ::getifaddrs(&list);
    if (status != 0) return fail(enumeration_failure_message(status));

    std::vector<InterfaceAddress> interfaces;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_INET) {
            sockaddr_in address;
            std::memcpy(&address, entry->ifa_addr, sizeof address);
            Ipv4Address octets;
            std::memcpy(octets.data(), &address.sin_addr.s_addr, octets.size());
            interfaces.push_back({entry->ifa_name, octets, up_and_running(entry->ifa_flags)});
        } else if (family == AF_INET6) {
            interfaces.push_back({entry->ifa_name, std::nullopt, up_and_running(entry->ifa_flags)});
        }
    }
    ::freeifaddrs(list);
    return interfaces;
}

Result<Ipv4Address> lan_ip() {
    auto interfaces = read_interfaces();
    if (!interfaces) return fail(interfaces.error());
    return choose_lan_address(*interfaces, this_platform());
}

Result<std::vector<LanCandidate>> lan_candidates() {
    auto interfaces = read_interfaces();
    if (!interfaces) return fail(interfaces.error());
    return lan_candidates(*interfaces, this_platform(), system_interface_kind);
}

std::string dotted(const Ipv4Address& address) {
    return std::to_string(address[0]) + '.' + std::to_string(address[1]) + '.' +
           std::to_string(address[2]) + '.' + std::to_string(address[3]);
}

}  // namespace zorv::transfer
