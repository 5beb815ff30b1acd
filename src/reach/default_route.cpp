#include "reach/default_route.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string_view>
#include <system_error>

#include "common/file_io.h"

namespace zorv::reach {
namespace {

constexpr unsigned kRouteUp = 0x0001;      // RTF_UP
constexpr unsigned kRouteReject = 0x0200;  // RTF_REJECT: "unreachable", "prohibit"
constexpr int kLinkTypeNone = 65534;       // ARPHRD_NONE: tun, WireGuard
constexpr int kLinkTypePpp = 512;          // ARPHRD_PPP

std::optional<std::uint32_t> hex(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct Best {
    std::optional<std::string> interface;
    int prefix = -1;
    std::uint32_t metric = 0;

    // Longest prefix first (the kernel's choice), then the lowest metric.
    void offer(const std::string& name, int route_prefix, std::uint32_t route_metric) {
        if (interface &&
            (route_prefix < prefix || (route_prefix == prefix && route_metric >= metric)))
            return;
        interface = name;
        prefix = route_prefix;
        metric = route_metric;
    }
};

// Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT (hex fields)
std::optional<std::string> ipv4_default(const std::string& table) {
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);  // the header
    Best best;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refcnt, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask))
            continue;
        const auto flag_bits = hex(flags);
        const auto mask_bits = hex(mask);
        const auto metric_value = hex(metric);
        if (!flag_bits || !mask_bits || !metric_value) continue;
        if ((*flag_bits & kRouteUp) == 0 || (*flag_bits & kRouteReject) != 0) continue;
        const int prefix = std::popcount(*mask_bits);
        if (prefix > 1) continue;
        best.offer(name, prefix, *metric_value);
    }
    return best.interface;
}

// dest dest_len src src_len next_hop metric refcnt use flags iface (hex fields)
std::optional<std::string> ipv6_default(const std::string& table) {
    std::istringstream lines(table);
    std::string line;
    Best best;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string destination, length, source, source_length, next_hop, metric, refcnt, use,
            flags, name;
        if (!(fields >> destination >> length >> source >> source_length >> next_hop >> metric >>
              refcnt >> use >> flags >> name))
            continue;
        const auto flag_bits = hex(flags);
        const auto prefix = hex(length);
        const auto metric_value = hex(metric);
        if (!flag_bits || !prefix || !metric_value) continue;
        if ((*flag_bits & kRouteUp) == 0 || (*flag_bits & kRouteReject) != 0 || name == "lo")
            continue;
        if (*prefix > 1) continue;
        best.offer(name, static_cast<int>(*prefix), *metric_value);
    }
    return best.interface;
}

bool present(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

DefaultRoutes read_default_routes(const std::filesystem::path& proc_net) {
    DefaultRoutes routes;
    if (const auto table = read_file(proc_net / "route")) routes.ipv4 = ipv4_default(*table);
    if (const auto table = read_file(proc_net / "ipv6_route")) routes.ipv6 = ipv6_default(*table);
    return routes;
}

bool is_tunnel(const std::filesystem::path& class_net, const std::string& name) {
    for (const std::string_view prefix : {"tun", "wg", "tailscale", "ppp", "ipsec", "utun"})
        if (name.starts_with(prefix)) return true;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return false;
    const std::filesystem::path folder = class_net / name;
    if (present(folder / "tun_flags")) return true;
    const auto type = read_file(folder / "type");
    if (!type) return false;
    int link_type = -1;
    std::from_chars(type->data(), type->data() + type->size(), link_type);
    return link_type == kLinkTypeNone || link_type == kLinkTypePpp;
}

}  // namespace zorv::reach
