#include "app/texts/pseudo_language.h"

#include <array>
#include <nlohmann/json.hpp>

#include "app/texts/catalogue_json.h"
#include "app/texts/placeholders.h"

namespace zorv::app::texts {
namespace {

constexpr std::array<std::string_view, 26> kLower = {"å", "ƀ", "ç", "ð", "é", "ƒ", "ĝ", "ĥ", "î",
                                                     "ĵ", "ķ", "ļ", "ɱ", "ñ", "ö", "þ", "ǫ", "ŕ",
                                                     "š", "ţ", "û", "ṽ", "ŵ", "ẋ", "ý", "ž"};
constexpr std::array<std::string_view, 26> kUpper = {"Å", "Ɓ", "Ç", "Ð", "É", "Ƒ", "Ĝ", "Ĥ", "Î",
                                                     "Ĵ", "Ķ", "Ļ", "Ṁ", "Ñ", "Ö", "Þ", "Ǫ", "Ŕ",
                                                     "Š", "Ţ", "Û", "Ṽ", "Ŵ", "Ẋ", "Ý", "Ž"};
constexpr std::array<std::string_view, 10> kPadding = {"one", "two",   "three", "four", "five",
                                                       "six", "seven", "eight", "nine", "ten"};

// Characters, not bytes: every byte but UTF-8's continuation bytes begins one.
std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace

std::string pseudo_text(std::string_view english) {
    std::string text;
    for (const auto& piece : split_placeholders(english)) {
        if (piece.placeholder) {
            text += "{{";
            text += piece.text;
            text += "}}";
            continue;
        }
        for (const char c : piece.text) {
            if (c >= 'a' && c <= 'z') {
                text += kLower[static_cast<std::size_t>(c - 'a')];
            } else if (c >= 'A' && c <= 'Z') {
                text += kUpper[static_cast<std::size_t>(c - 'A')];
            } else {
                text += c;
            }
        }
    }
    // At least 40 % more characters than English, in whole words.
    const std::size_t wanted = (characters(english) * 14 + 9) / 10;
    std::size_t length = characters(english);
    for (std::size_t word = 0; length < wanted; ++word) {
        const auto padding = kPadding[word % kPadding.size()];
        text += ' ';
        text += padding;
        length += 1 + padding.size();
    }
    return "[" + text + "]";
}

Result<std::string> pseudo_catalogue(std::string_view english_json) {
    auto english = parse_catalogue(english_json);
    if (!english) return fail(english.error());
    nlohmann::ordered_json pseudo = nlohmann::ordered_json::object();
    for (const auto& [key, text] : *english)
        pseudo[key] = pseudo_text(text);
    return pseudo.dump(2) + "\n";
}

}  // namespace zorv::app::texts
