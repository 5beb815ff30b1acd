// What on this computer may keep a phone from opening a connection to the session, found at
// once and without administrator rights: ufw refusing incoming connections, a VPN carrying the
// computer's traffic. Plain reads of files any user may read, no traffic. firewalld is asked
// over D-Bus by the app (app/system_services/firewalld_check.h). Not on the window's thread:
// it reads files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zorv::reach {

enum class BlockerKind { Ufw, Vpn };

struct Blocker {
    BlockerKind kind;
    std::string interface;  // ufw: the session's interface; VPN: the tunnel
    std::string sentence;   // what the photographer reads
    std::string command;    // ufw: what lets the phone in for this session; else empty
    std::string undo;       // ufw: what takes that rule away again; else empty
    bool operator==(const Blocker&) const = default;
};

// The session's interface and port (the QR code's address and port).
struct Session {
    std::string interface;
    std::uint16_t port = 0;
};

// Everything found, ufw first. `root` is the file system's root ("/"; tests give a tree of
// their own): etc/ufw/ufw.conf, etc/default/ufw, proc/net/route, proc/net/ipv6_route and
// sys/class/net under it.
std::vector<Blocker> diagnose_reach(const Session& session,
                                    const std::filesystem::path& root = "/");

}  // namespace zorv::reach
