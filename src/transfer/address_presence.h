// Whether this computer still has the address a session's QR code names. A laptop that moved
// to another Wi-Fi, or lost its cable, no longer holds it (or holds it on an interface without
// a carrier): the code on screen then leads nowhere. Cheap enough to ask every few seconds.
#pragma once

#include "common/result.h"
#include "transfer/lan_ip.h"

namespace zorv::transfer {

// Whether an interface that is up and running holds `address`.
bool holds_address(const std::vector<InterfaceAddress>& interfaces, const Ipv4Address& address);

// The same from the system's list, read afresh (getifaddrs). Failure: as read_interfaces.
Result<bool> address_still_held(const Ipv4Address& address);

}  // namespace zorv::transfer
