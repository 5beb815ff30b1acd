// ufw, Ubuntu's and Debian's simple firewall, as any user can read it: whether it is on and
// what it does with incoming connections no rule mentions. Its rules are root's alone, so
// whether one already lets the phone in cannot be known here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zorv::reach {

struct UfwState {
    bool enabled = false;      // ufw.conf: ENABLED=yes
    std::string input_policy;  // /etc/default/ufw: DEFAULT_INPUT_POLICY, upper case; "" unset
};

// Reads `root`/etc/ufw/ufw.conf and `root`/etc/default/ufw. nullopt when ufw.conf cannot be
// read (ufw is not installed).
std::optional<UfwState> read_ufw_state(const std::filesystem::path& root);

// On, and incoming connections no rule allows are dropped or refused (ufw drops them when the
// policy is not written down).
bool refuses_incoming(const UfwState& state);

// The command that lets TCP connections to `port` in on `interface`, as ufw's manual writes it:
// "sudo ufw allow in on wlan0 to any port 51234 proto tcp"; and the one that takes that rule
// away again. An interface name with characters a shell would read is quoted.
std::string ufw_allow_command(const std::string& interface, std::uint16_t port);
std::string ufw_delete_command(const std::string& interface, std::uint16_t port);

}  // namespace zorv::reach
