#include "app/texts/placeholders.h"

namespace zorv::app::texts {
namespace {

bool starts_name(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool continues_name(char c) {
    return starts_name(c) || (c >= '0' && c <= '9');
}

// The length of the placeholder "{{name}}" that begins at `at`, or 0 when none does.
std::size_t placeholder_length(std::string_view text, std::size_t at) {
    if (text.substr(at, 2) != "{{") return 0;
    std::size_t end = at + 2;
    if (end >= text.size() || !starts_name(text[end])) return 0;
    while (end < text.size() && continues_name(text[end]))
        ++end;
    if (text.substr(end, 2) != "}}") return 0;
    return end + 2 - at;
}

}  // namespace

std::vector<TextPiece> split_placeholders(std::string_view text) {
    std::vector<TextPiece> pieces;
    std::size_t plain_from = 0;
    std::size_t at = 0;
    while ((at = text.find("{{", at)) != std::string_view::npos) {
        const std::size_t length = placeholder_length(text, at);
        if (length == 0) {
            ++at;  // "{{{name}}": the placeholder may begin at the next brace
            continue;
        }
        if (at > plain_from) pieces.push_back({text.substr(plain_from, at - plain_from), false});
        pieces.push_back({text.substr(at + 2, length - 4), true});
        at += length;
        plain_from = at;
    }
    if (plain_from < text.size()) pieces.push_back({text.substr(plain_from), false});
    return pieces;
}

std::set<std::string, std::less<>> placeholder_names(std::string_view text) {
    std::set<std::string, std::less<>> names;
    for (const auto& piece : split_placeholders(text))
        if (piece.placeholder) names.emplace(piece.text);
    return names;
}

}  // namespace zorv::app::texts
