#include "app/texts/catalogue.h"

#include <iostream>

#include "app/texts/catalogue_keys.h"
#include "app/texts/placeholders.h"

namespace zorv::app::texts {
namespace {

const std::string* lookup(const Texts& texts, const std::string& key) {
    const auto found = texts.find(key);
    return found == texts.end() ? nullptr : &found->second;
}

// The macOS variant before the plain key, and within each the count's own form before "_other".
const std::string* find_in(const Texts& texts, std::string_view key, Platform platform,
                           const LanguageRules& rules, const std::int64_t* count) {
    std::vector<std::string> categories;
    if (count != nullptr) {
        categories.push_back(rules.plural_category(*count));
        if (categories.front() != "other") categories.emplace_back("other");
    } else {
        categories.emplace_back();
    }
    for (const bool mac : {true, false}) {
        if (mac && platform != Platform::Mac) continue;
        for (const auto& category : categories)
            if (const auto* text = lookup(texts, key_of(key, mac, category))) return text;
    }
    return nullptr;
}

}  // namespace

Result<Catalogue> Catalogue::from_json(std::string_view tag, std::string_view language_json,
                                       std::string_view english_json, Platform platform,
                                       MissingText on_missing) {
    const std::string name(tag);
    auto language = parse_catalogue(language_json);
    if (!language)
        return fail("The texts for \"" + name + "\" are not usable. " + language.error());
    auto english = parse_catalogue(english_json);
    if (!english) return fail("The English texts are not usable. " + english.error());
    auto language_rules = LanguageRules::for_language(tag);
    if (!language_rules) return fail(language_rules.error());
    auto english_rules = LanguageRules::for_language("en");
    if (!english_rules) return fail(english_rules.error());
    if (!on_missing)
        on_missing = [](std::string_view key) {
            std::cerr << "ZORV Helper: no text for the key \"" << key << "\"\n";
        };
    return Catalogue(name, std::move(*language), std::move(*english), std::move(*language_rules),
                     std::move(*english_rules), platform, std::move(on_missing));
}

Catalogue::Catalogue(std::string tag, Texts language, Texts english, LanguageRules language_rules,
                     LanguageRules english_rules, Platform platform, MissingText on_missing)
    : tag_(std::move(tag)),
      language_(std::move(language)),
      english_(std::move(english)),
      language_rules_(std::move(language_rules)),
      english_rules_(std::move(english_rules)),
      platform_(platform),
      on_missing_(std::move(on_missing)) {}

const std::string* Catalogue::find(std::string_view key, const std::int64_t* count) const {
    if (const auto* text = find_in(language_, key, platform_, language_rules_, count)) return text;
    // English's own plural category: a Japanese count of 1 is "other", an English one "one".
    return find_in(english_, key, platform_, english_rules_, count);
}

std::string Catalogue::fill(std::string_view text, const Arguments& arguments,
                            const std::int64_t* count) const {
    std::string filled;
    filled.reserve(text.size());
    for (const auto& piece : split_placeholders(text)) {
        if (!piece.placeholder) {
            filled += piece.text;
            continue;
        }
        const auto argument = arguments.find(piece.text);
        if (argument == arguments.end()) {
            if (count != nullptr && piece.text == "count") {
                filled += number(*count);
            } else {
                filled += "{{";
                filled += piece.text;
                filled += "}}";
            }
            continue;
        }
        const auto& content = argument->second.content();
        if (const auto* plain = std::get_if<std::string>(&content)) {
            filled += *plain;
        } else if (const auto* quantity = std::get_if<std::int64_t>(&content)) {
            filled += number(*quantity);
        } else {
            filled += std::to_string(std::get<Unformatted>(content).value);
        }
    }
    return filled;
}

std::string Catalogue::text(std::string_view key, const Arguments& arguments) const {
    if (const auto* found = find(key, nullptr)) return fill(*found, arguments, nullptr);
    on_missing_(key);
    return std::string(key);
}

std::string Catalogue::plural(std::string_view key, std::int64_t count,
                              const Arguments& arguments) const {
    if (const auto* found = find(key, &count)) return fill(*found, arguments, &count);
    on_missing_(key);
    return std::string(key);
}

std::string Catalogue::number(std::int64_t quantity) const {
    return language_rules_.format_number(quantity);
}

}  // namespace zorv::app::texts
