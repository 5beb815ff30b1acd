// Random version-4 UUIDs: gallery and image ids (hyphenated) and session tokens (plain).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zorv {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};
    friend bool operator==(const Uuid&, const Uuid&) = default;
};

// 16 bytes from the operating system's cryptographic source, version and variant bits set.
Result<Uuid> new_uuid_v4();

// "67e55044-10b1-426f-9247-bb680e5fe0c8" (36 characters, lowercase).
std::string to_hyphenated(const Uuid& uuid);

// "67e5504410b1426f9247bb680e5fe0c8" (32 characters, lowercase).
std::string to_simple(const Uuid& uuid);

// Accepts the simple, hyphenated, braced ("{...}") and "urn:uuid:" forms, hexadecimal digits in
// either case. A failure explains what is wrong with the text.
Result<Uuid> parse_uuid(std::string_view text);

}  // namespace zorv
