#include "app/one_instance/hand_over.h"

#include <charconv>

namespace zorv::app {
namespace {

constexpr std::string_view kMagic = "ZORV-OPEN/2 ";
constexpr std::size_t kMaxHeader = 32;

// A decimal number ended by a line feed at the start of `text`; `used` is set past the line feed.
std::variant<HandOverIncomplete, HandOverInvalid, std::size_t> read_number(std::string_view text,
                                                                           std::size_t& used) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
        if (text.size() > 20) return HandOverInvalid{"a number is too long"};
        return HandOverIncomplete{};
    }
    std::size_t value = 0;
    const auto [last, error] = std::from_chars(text.data(), text.data() + end, value);
    if (end == 0 || error != std::errc() || last != text.data() + end)
        return HandOverInvalid{"a length is not a number"};
    used = end + 1;
    return value;
}

void append_entry(std::string& body, std::string_view bytes) {
    body += std::to_string(bytes.size());
    body += '\n';
    body += bytes;
}

}  // namespace

Result<std::string> encode_hand_over(const HandOverRequest& request) {
    if (request.paths.size() > kHandOverMaxPaths) return fail(kHandOverTooLarge);
    std::string body;
    append_entry(body, request.activation_token);
    for (const auto& path : request.paths) {
        append_entry(body, path.native());
        if (body.size() > kHandOverMaxBytes) return fail(kHandOverTooLarge);
    }
    std::string message = std::string(kMagic) + std::to_string(body.size()) + '\n' + body;
    if (message.size() > kHandOverMaxBytes) return fail(kHandOverTooLarge);
    return message;
}

HandOverParse parse_hand_over(std::string_view received) {
    const std::size_t compared = std::min(received.size(), kMagic.size());
    if (received.substr(0, compared) != kMagic.substr(0, compared))
        return HandOverInvalid{"not a hand-over message"};
    if (received.size() < kMagic.size()) return HandOverIncomplete{};

    std::size_t header_used = 0;
    const auto body_size = read_number(received.substr(kMagic.size(), kMaxHeader), header_used);
    if (!std::holds_alternative<std::size_t>(body_size)) {
        if (auto* invalid = std::get_if<HandOverInvalid>(&body_size)) return *invalid;
        return HandOverIncomplete{};
    }
    const std::size_t size = std::get<std::size_t>(body_size);
    const std::size_t header = kMagic.size() + header_used;
    if (size > kHandOverMaxBytes - header) return HandOverInvalid{"the message is too large"};
    if (received.size() < header + size) return HandOverIncomplete{};

    std::string_view body = received.substr(header, size);
    std::vector<std::string> entries;
    while (!body.empty()) {
        std::size_t used = 0;
        const auto length = read_number(body, used);
        if (!std::holds_alternative<std::size_t>(length) ||
            std::get<std::size_t>(length) > body.size() - used)
            return HandOverInvalid{"an entry does not fit the message"};
        if (entries.size() > kHandOverMaxPaths) return HandOverInvalid{"too many paths"};
        entries.emplace_back(body.substr(used, std::get<std::size_t>(length)));
        body.remove_prefix(used + std::get<std::size_t>(length));
    }
    if (entries.empty()) return HandOverInvalid{"the token is missing"};
    HandOverMessage message{{{}, std::move(entries.front())}, header + size};
    message.request.paths.assign(entries.begin() + 1, entries.end());
    return message;
}

}  // namespace zorv::app
