// The {{name}} placeholders of a catalogue's texts. A name is a letter or "_" followed by
// letters, digits and "_" (ASCII); braces around anything else are plain text.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::app::texts {

// A run of plain text, or one placeholder (then `text` is its name, without the braces).
struct TextPiece {
    std::string_view text;
    bool placeholder = false;
};

// The text cut into plain runs and placeholders, in order; the pieces point into `text`.
std::vector<TextPiece> split_placeholders(std::string_view text);

// The names of the placeholders the text holds.
std::set<std::string, std::less<>> placeholder_names(std::string_view text);

}  // namespace zorv::app::texts
