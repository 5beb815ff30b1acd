// What a second start of the app tells the running one: the paths it was asked to open. The
// message is "ZORV-OPEN/1 <body size>\n" and a body of one "<length>\n<bytes>" entry per path,
// so paths keep their exact bytes; the answer is "OK\n" once the paths are taken.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorv::app {

inline constexpr std::string_view kHandOverAnswer = "OK\n";
// Far more than any selection: a message larger than this is not read.
inline constexpr std::size_t kHandOverMaxBytes = 16 * 1024 * 1024;

std::string encode_hand_over(const std::vector<std::filesystem::path>& paths);

struct HandOverIncomplete {};
struct HandOverInvalid {
    std::string reason;
};
struct HandOverMessage {
    std::vector<std::filesystem::path> paths;
    std::size_t size;  // bytes of the message, header included
};
using HandOverParse = std::variant<HandOverIncomplete, HandOverInvalid, HandOverMessage>;

// Reads the message at the start of `received`, which may be only part of it.
HandOverParse parse_hand_over(std::string_view received);

}  // namespace zorv::app
