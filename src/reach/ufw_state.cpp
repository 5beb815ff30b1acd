#include "reach/ufw_state.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "common/file_io.h"

namespace zorv::reach {
namespace {

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The value of the last `key=value` line (as the shell that sources these files would see
// it), without its quotes; nullopt when the key is not set.
std::optional<std::string> setting(std::string_view text, std::string_view key) {
    std::optional<std::string> value;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.empty() || line.front() == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || trim(line.substr(0, equals)) != key) continue;
        std::string_view raw = trim(line.substr(equals + 1));
        if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') &&
            raw.back() == raw.front())
            raw = raw.substr(1, raw.size() - 2);
        value = std::string(raw);
    }
    return value;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Interface names may hold any byte but '/', ':' and white space; most are plain.
std::string shell_word(const std::string& word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '@' || c == '+';
    });
    if (plain) return word;
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string rule(const std::string& interface, std::uint16_t port) {
    return "allow in on " + shell_word(interface) + " to any port " + std::to_string(port) +
           " proto tcp";
}

}  // namespace

std::optional<UfwState> read_ufw_state(const std::filesystem::path& root) {
    const auto conf = read_file(root / "etc/ufw/ufw.conf");
    if (!conf) return std::nullopt;
    UfwState state;
    const auto enabled = setting(*conf, "ENABLED");
    state.enabled = enabled && upper(*enabled) == "YES";
    if (const auto defaults = read_file(root / "etc/default/ufw"))
        state.input_policy = upper(setting(*defaults, "DEFAULT_INPUT_POLICY").value_or(""));
    return state;
}

bool refuses_incoming(const UfwState& state) {
    return state.enabled && state.input_policy != "ACCEPT";
}

std::string ufw_allow_command(const std::string& interface, std::uint16_t port) {
    return "sudo ufw " + rule(interface, port);
}

std::string ufw_delete_command(const std::string& interface, std::uint16_t port) {
    return "sudo ufw delete " + rule(interface, port);
}

}  // namespace zorv::reach
