#include "transfer/address_presence.h"

#include <algorithm>

namespace zorv::transfer {

bool holds_address(const std::vector<InterfaceAddress>& interfaces, const Ipv4Address& address) {
    return std::any_of(interfaces.begin(), interfaces.end(), [&](const InterfaceAddress& entry) {
        return entry.up_and_running && entry.ipv4 == address;
    });
}

Result<bool> address_still_held(const Ipv4Address& address) {
    const auto interfaces = read_interfaces();
    if (!interfaces) return fail(interfaces.error());
    return holds_address(*interfaces, address);
}

}  // namespace zorv::transfer
