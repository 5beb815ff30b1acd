// What a second start of the app tells the running one: the paths it was asked to open and the
// token its window system gave it for bringing a window forward. The message is
// "ZORV-OPEN/2 <body size>\n" and a body of "<length>\n<bytes>" entries, the token first and then
// one per path, so paths keep their exact bytes; the answer is "OK\n" once the paths are taken.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"

namespace zorv::app {

inline constexpr std::string_view kHandOverAnswer = "OK\n";
// What one hand-over may carry: a selection of a few thousand photos takes a few hundred
// kilobytes. Anything larger is neither sent nor read, so no second start can make the running
// window hold it.
inline constexpr std::size_t kHandOverMaxBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kHandOverMaxPaths = 20'000;
inline constexpr const char* kHandOverTooLarge =
    "ZORV Helper cannot open that many files at once. Open the folder that holds them instead.";

struct HandOverRequest {
    std::vector<std::filesystem::path> paths;
    std::string activation_token;  // empty when the start was given none
    bool operator==(const HandOverRequest&) const = default;
};

// The message for `request`. Failure: kHandOverTooLarge.
Result<std::string> encode_hand_over(const HandOverRequest& request);

struct HandOverIncomplete {};
struct HandOverInvalid {
    std::string reason;
};
struct HandOverMessage {
    HandOverRequest request;
    std::size_t size;  // bytes of the message, header included
};
using HandOverParse = std::variant<HandOverIncomplete, HandOverInvalid, HandOverMessage>;

// Reads the message at the start of `received`, which may be only part of it.
HandOverParse parse_hand_over(std::string_view received);

}  // namespace zorv::app
