#include "reach/diagnosis.h"

#include "common/utf8.h"
#include "reach/default_route.h"
#include "reach/ufw_state.h"

namespace zorv::reach {
namespace {

Blocker ufw_blocker(const Session& session) {
    return {BlockerKind::Ufw, session.interface,
            "This computer's firewall (ufw) turns away connections from other devices unless a "
            "rule lets them in, so it may keep the iPhone out. To let the iPhone in for this "
            "session, run this command in a terminal:",
            ufw_allow_command(session.interface, session.port),
            ufw_delete_command(session.interface, session.port)};
}

Blocker vpn_blocker(const std::string& tunnel) {
    return {BlockerKind::Vpn, tunnel,
            "A VPN (" + lossy_utf8(tunnel) +
                ") carries this computer's connections. Some VPNs block the local network: allow "
                "local network access in its settings, or pause it while the iPhone downloads.",
            "", ""};
}

}  // namespace

std::vector<Blocker> diagnose_reach(const Session& session, const std::filesystem::path& root) {
    std::vector<Blocker> found;
    if (const auto ufw = read_ufw_state(root); ufw && refuses_incoming(*ufw))
        found.push_back(ufw_blocker(session));

    const std::filesystem::path class_net = root / "sys/class/net";
    const DefaultRoutes routes = read_default_routes(root / "proc/net");
    for (const auto& route : {routes.ipv4, routes.ipv6}) {
        if (!route || !is_tunnel(class_net, *route)) continue;
        if (!found.empty() && found.back().kind == BlockerKind::Vpn &&
            found.back().interface == *route)
            continue;  // the same tunnel for both families
        found.push_back(vpn_blocker(*route));
    }
    return found;
}

}  // namespace zorv::reach
