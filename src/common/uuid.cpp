#include "common/uuid.h"

#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"

namespace zorv {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::array<std::size_t, 5> kGroupLengths = {8, 4, 4, 4, 12};
constexpr std::string_view kUrnPrefix = "urn:uuid:";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string describe_char(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) return std::string("'") + c + "'";
    return std::string("byte 0x") + kHexDigits[byte >> 4] + kHexDigits[byte & 0xF];
}

// Reads 32 hexadecimal digits, with hyphens between the groups when `hyphenated`.
// `offset` is where `digits` starts in the text the user gave, for the message.
Result<Uuid> parse_digits(std::string_view digits, bool hyphenated, std::size_t offset) {
    Uuid uuid;
    std::size_t nibble = 0;
    std::size_t group = 0, in_group = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const char c = digits[i];
        if (hyphenated && c == '-') {
            if (in_group != kGroupLengths[group] || group == 4) {
                return fail("Invalid UUID: group " + std::to_string(group + 1) + " has " +
                            std::to_string(in_group) + " hexadecimal digits; expected " +
                            std::to_string(kGroupLengths[group]) + ".");
            }
            ++group;
            in_group = 0;
            continue;
        }
        const int value = hex_value(c);
        if (value < 0) {
            return fail("Invalid UUID: unexpected " + describe_char(c) + " at position " +
                        std::to_string(offset + i + 1) + "; expected a hexadecimal digit" +
                        (hyphenated ? " or a hyphen." : "."));
        }
        if (nibble == 32) break;  // length checks below explain this
        uuid.bytes[nibble / 2] |= static_cast<std::uint8_t>(value << (nibble % 2 ? 0 : 4));
        ++nibble;
        ++in_group;
    }
    if (hyphenated && (group != 4 || in_group != kGroupLengths[4])) {
        return fail("Invalid UUID: expected five groups of 8-4-4-4-12 hexadecimal digits.");
    }
    if (nibble != 32) {
        return fail("Invalid UUID: expected 32 hexadecimal digits, found " +
                    std::to_string(nibble) + ".");
    }
    return uuid;
}

}  // namespace

Result<Uuid> new_uuid_v4() {
    Uuid uuid;
    if (getentropy(uuid.bytes.data(), uuid.bytes.size()) != 0) {
        return fail("Cannot draw a random identifier: " + last_os_error_text());
    }
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
    return uuid;
}

std::string to_simple(const Uuid& uuid) {
    std::string out;
    out.reserve(32);
    for (const std::uint8_t byte : uuid.bytes) {
        out.push_back(kHexDigits[byte >> 4]);
        out.push_back(kHexDigits[byte & 0xF]);
    }
    return out;
}

std::string to_hyphenated(const Uuid& uuid) {
    const std::string simple = to_simple(uuid);
    return simple.substr(0, 8) + '-' + simple.substr(8, 4) + '-' + simple.substr(12, 4) + '-' +
           simple.substr(16, 4) + '-' + simple.substr(20);
}

Result<Uuid> parse_uuid(std::string_view text) {
    switch (text.size()) {
        case 32:
            return parse_digits(text, false, 0);
        case 36:
            return parse_digits(text, true, 0);
        case 38:
            if (text.front() != '{' || text.back() != '}') {
                return fail("Invalid UUID: a 38-character UUID must be enclosed in braces.");
            }
            return parse_digits(text.substr(1, 36), true, 1);
        case 45: {
            std::string prefix(text.substr(0, kUrnPrefix.size()));
            for (char& c : prefix)
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            if (prefix != kUrnPrefix) {
                return fail("Invalid UUID: a 45-character UUID must begin with \"urn:uuid:\".");
            }
            return parse_digits(text.substr(kUrnPrefix.size()), true, kUrnPrefix.size());
        }
        default:
            return fail(
                "Invalid UUID: expected 32 hexadecimal digits, optionally as 8-4-4-4-12 "
                "groups, in braces or after \"urn:uuid:\"; found " +
                std::to_string(text.size()) + " characters.");
    }
}

}  // namespace zorv
