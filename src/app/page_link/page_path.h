// Paths on their way through the page, which only holds text. A path whose bytes are valid UTF-8
// travels as itself; any other travels as a file: URL whose percent escapes keep its exact bytes,
// so a folder named in another encoding ("Caf\xE9") still names that folder when it comes back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zorv::app {

// The text the page gets for a path.
std::string path_for_page(const std::filesystem::path& path);

// The path a text from the page names: a file: URL as local_file_url_path reads it, any other text
// as the path's own bytes. Failure: a file: URL that names no absolute local path.
Result<std::filesystem::path> path_from_page(std::string_view text);

// The path that a text of UTF-8 names, where the text may have come from a decoder that replaced
// the bytes of a name in another encoding by U+FFFD (Qt does): each such component is looked up
// among the entries of its folder whose names read the same. A text without U+FFFD, or one that
// matches nothing, is taken as it is. Failure: a sentence when several entries read the same.
Result<std::filesystem::path> find_path_by_text(const std::string& text);

// Whether the text begins with the file: scheme, in any letter case ("FILE:", "File:").
bool has_file_scheme(std::string_view text);

// The exact path of a file: URL for this computer: an empty host or "localhost", an absolute path,
// percent escapes decoded to bytes, any query or fragment left out. Anything else (another host, a
// relative URL such as file:Relative, a NUL byte, a broken escape, another scheme): nothing.
std::optional<std::filesystem::path> local_file_url_path(std::string_view url);

}  // namespace zorv::app
