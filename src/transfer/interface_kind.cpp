#include "transfer/interface_kind.h"

#include <charconv>
#include <system_error>

#include "common/file_io.h"

namespace zorv::transfer {
namespace {

constexpr int kEthernetLinkType = 1;  // ARPHRD_ETHER

// An interface name never holds '/', and "." or ".." are not names: anything else would lead
// the lookup out of the interface's folder.
bool safe_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool present(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

InterfaceKind linux_interface_kind(const std::filesystem::path& class_net,
                                   const std::string& name) {
    if (!safe_name(name)) return InterfaceKind::Other;
    const std::filesystem::path folder = class_net / name;
    if (present(folder / "wireless") || present(folder / "phy80211")) return InterfaceKind::WiFi;
    const auto type = read_file(folder / "type");
    if (!type) return InterfaceKind::Other;
    int link_type = -1;
    std::from_chars(type->data(), type->data() + type->size(), link_type);
    if (link_type == kEthernetLinkType && present(folder / "device"))
        return InterfaceKind::Ethernet;
    return InterfaceKind::Other;
}

InterfaceKind system_interface_kind(const std::string& name) {
#if defined(__APPLE__)
    // SystemConfiguration's SCNetworkInterfaceCopyAll and SCNetworkInterfaceGetInterfaceType
    // give the kind per BSD name; until they are asked here, the kind is not known.
    (void)name;
    return InterfaceKind::Other;
#else
    return linux_interface_kind("/sys/class/net", name);
#endif
}

const char* kind_name(InterfaceKind kind) {
    switch (kind) {
        case InterfaceKind::WiFi:
            return "Wi-Fi";
        case InterfaceKind::Ethernet:
            return "Ethernet";
        case InterfaceKind::Other:
            break;
    }
    return "other";
}

}  // namespace zorv::transfer
