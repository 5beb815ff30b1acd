#include "common/utf8.h"

#include <cstdint>

namespace zorv {
namespace {

// Length of the well-formed sequence at `pos`, or the length of its maximal invalid
// subpart as a negative number. Follows the table of well-formed UTF-8 byte sequences.
int sequence_length(std::string_view s, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = byte(pos);
    if (lead < 0x80) return 1;

    int length = 0;
    std::uint8_t second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        return -1;
    }

    for (int i = 1; i < length; ++i) {
        if (pos + i >= s.size()) return -i;
        const std::uint8_t b = byte(pos + i);
        const std::uint8_t low = i == 1 ? second_low : 0x80;
        const std::uint8_t high = i == 1 ? second_high : 0xBF;
        if (b < low || b > high) return -i;
    }
    return length;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const int length = sequence_length(bytes, pos);
        if (length > 0) {
            out.append(bytes.substr(pos, static_cast<std::size_t>(length)));
            pos += static_cast<std::size_t>(length);
        } else {
            out.append("\xEF\xBF\xBD");
            pos += static_cast<std::size_t>(-length);
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const int length = sequence_length(bytes, pos);
        if (length < 0) return false;
        pos += static_cast<std::size_t>(length);
    }
    return true;
}

std::string path_text(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

std::string file_name_text(const std::filesystem::path& path) {
    return lossy_utf8(path.filename().native());
}

}  // namespace zorv
