#include "app/hand_over.h"

#include <charconv>

namespace zorv::app {
namespace {

constexpr std::string_view kMagic = "ZORV-OPEN/1 ";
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

}  // namespace

std::string encode_hand_over(const std::vector<std::filesystem::path>& paths) {
    std::string body;
    for (const auto& path : paths) {
        body += std::to_string(path.native().size());
        body += '\n';
        body += path.native();
    }
    return std::string(kMagic) + std::to_string(body.size()) + '\n' + body;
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
    HandOverMessage message{{}, header + size};
    while (!body.empty()) {
        std::size_t used = 0;
        const auto length = read_number(body, used);
        if (!std::holds_alternative<std::size_t>(length) ||
            std::get<std::size_t>(length) > body.size() - used)
            return HandOverInvalid{"a path does not fit the message"};
        message.paths.emplace_back(std::string(body.substr(used, std::get<std::size_t>(length))));
        body.remove_prefix(used + std::get<std::size_t>(length));
    }
    return message;
}

}  // namespace zorv::app
