// Text taken from paths: bytes become UTF-8, each invalid sequence replaced by U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zorv {

// Replaces every maximal invalid subpart with one U+FFFD (the Unicode "maximal subpart"
// practice), so "\xE2\x82" is one replacement character and "\xFF\xFF" two.
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The whole path's bytes as text.
std::string path_text(const std::filesystem::path& path);

// The last component (file or folder name) as text; "" when there is none.
std::string file_name_text(const std::filesystem::path& path);

}  // namespace zorv
