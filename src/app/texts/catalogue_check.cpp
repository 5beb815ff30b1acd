#include "app/texts/catalogue_check.h"

#include <algorithm>
#include <map>
#include <set>

#include "app/texts/catalogue_json.h"
#include "app/texts/catalogue_keys.h"
#include "app/texts/language_rules.h"
#include "app/texts/placeholders.h"

namespace zorv::app::texts {
namespace {

using Names = std::set<std::string, std::less<>>;

// A plural text: its key without the category, and the categories given.
struct PluralText {
    std::set<std::string, std::less<>> categories;
    Names placeholders;  // of all its forms together, without {{count}}
};

// English's texts as the other catalogues are checked against them.
struct Reference {
    std::map<std::string, Names, std::less<>> plain;  // key -> its placeholders
    std::map<std::string, PluralText, std::less<>> plurals;
};

Names without_count(Names names) {
    names.erase("count");
    return names;
}

std::string listed(const Names& names) {
    if (names.empty()) return "none";
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += "{{" + name + "}}";
    }
    return text;
}

std::map<std::string, PluralText, std::less<>> plural_texts(const Texts& texts) {
    std::map<std::string, PluralText, std::less<>> plurals;
    for (const auto& [key, text] : texts) {
        const auto parts = key_parts(key);
        if (parts.category.empty()) continue;
        auto& plural = plurals[key_of(parts.base, parts.mac)];
        plural.categories.emplace(parts.category);
        plural.placeholders.merge(without_count(placeholder_names(text)));
    }
    return plurals;
}

Reference reference_of(const Texts& english) {
    Reference reference;
    for (const auto& [key, text] : english)
        if (key_parts(key).category.empty()) reference.plain.emplace(key, placeholder_names(text));
    reference.plurals = plural_texts(english);
    return reference;
}

void check_keys_and_placeholders(const Texts& texts, const Reference& english,
                                 std::vector<std::string>& errors) {
    for (const auto& [key, text] : texts) {
        const auto parts = key_parts(key);
        const bool plural_form = !parts.category.empty();
        Names expected;
        if (plural_form) {
            const auto found = english.plurals.find(key_of(parts.base, parts.mac));
            if (found == english.plurals.end()) {
                errors.push_back("\"" + key + "\" is not a plural text of English (en.json): " +
                                 "a stale or mistyped key.");
                continue;
            }
            expected = found->second.placeholders;
        } else {
            const auto found = english.plain.find(key);
            if (found == english.plain.end()) {
                errors.push_back("\"" + key + "\" is not a key of English (en.json): " +
                                 "a stale or mistyped key.");
                continue;
            }
            expected = found->second;
        }
        const auto names =
            plural_form ? without_count(placeholder_names(text)) : placeholder_names(text);
        if (names != expected)
            errors.push_back("\"" + key + "\" has the placeholders " + listed(names) +
                             "; English has " + listed(expected) + ".");
    }
}

void check_plural_forms(const std::string& tag, const Texts& texts,
                        const std::vector<std::string>& needed, std::vector<std::string>& errors) {
    for (const auto& [base, plural] : plural_texts(texts))
        for (const auto& category : needed)
            if (!plural.categories.contains(category))
                errors.push_back("The plural text \"" + base + "\" lacks its form \"" +
                                 key_of(base, false, category) + "\": some counts in " + tag +
                                 " take it.");
}

std::vector<std::string> missing_keys(const Texts& texts, const Reference& english,
                                      const std::vector<std::string>& needed) {
    std::vector<std::string> missing;
    for (const auto& [key, names] : english.plain)
        if (!texts.contains(key)) missing.push_back(key);
    const auto own = plural_texts(texts);
    for (const auto& [base, plural] : english.plurals)
        if (!own.contains(base))
            for (const auto& category : needed)
                missing.push_back(key_of(base, false, category));
    std::sort(missing.begin(), missing.end());
    return missing;
}

void check_english_keys(const Texts& english, std::vector<std::string>& errors) {
    for (const auto& [key, text] : english)
        if (!is_dotted_identifier(key_parts(key).base))
            errors.push_back("\"" + key + "\" is not a dotted identifier such as " +
                             "\"start.heading\" (lower-case letters, digits and \"_\").");
}

}  // namespace

std::vector<CatalogueReport> check_catalogues(const std::vector<CatalogueSource>& sources) {
    std::vector<CatalogueReport> reports;
    std::vector<Result<Texts>> parsed;
    for (const auto& source : sources) {
        reports.push_back({source.tag, {}, {}});
        parsed.push_back(parse_catalogue(source.json));
        if (!parsed.back()) reports.back().errors.push_back(parsed.back().error());
    }
    const auto english_at = std::find_if(sources.begin(), sources.end(),
                                         [](const auto& source) { return source.tag == "en"; });
    if (english_at == sources.end()) {
        for (auto& report : reports)
            report.errors.push_back("There is no English catalogue (en.json) to check it against.");
        return reports;
    }
    const auto& english_texts = parsed[english_at - sources.begin()];
    if (!english_texts) {
        for (auto& report : reports)
            if (report.tag != "en")
                report.errors.push_back("It cannot be checked while en.json is broken.");
        return reports;
    }
    const Reference english = reference_of(*english_texts);
    check_english_keys(*english_texts, reports[english_at - sources.begin()].errors);

    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!parsed[i]) continue;
        auto& report = reports[i];
        const auto rules = LanguageRules::for_language(report.tag);
        if (!rules) {
            report.errors.push_back(rules.error());
            continue;
        }
        const auto needed = rules->plural_categories();
        check_keys_and_placeholders(*parsed[i], english, report.errors);
        check_plural_forms(report.tag, *parsed[i], needed, report.errors);
        if (report.tag != "en") report.missing = missing_keys(*parsed[i], english, needed);
    }
    return reports;
}

}  // namespace zorv::app::texts
