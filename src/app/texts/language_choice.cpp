#include "app/texts/language_choice.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace zorv::app::texts {
namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool same_tag(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool is_c_locale(std::string_view name) {
    return name == "C" || name == "POSIX";
}

// "de_DE.UTF-8@euro" -> "de-DE": the codeset and modifier do not choose a language.
std::string as_tag(std::string_view name) {
    name = name.substr(0, name.find('@'));
    name = name.substr(0, name.find('.'));
    std::string tag(name);
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

// The catalogue for one locale name or tag, tried whole and then without its last parts.
std::optional<std::string> catalogue_for(std::string_view name,
                                         const std::vector<std::string>& available) {
    std::string tag = as_tag(name);
    while (!tag.empty()) {
        const auto found =
            std::find_if(available.begin(), available.end(),
                         [&](const std::string& have) { return same_tag(have, tag); });
        if (found != available.end()) return *found;
        const auto last = tag.rfind('-');
        if (last == std::string::npos) break;
        tag.resize(last);
    }
    return std::nullopt;
}

std::vector<std::string_view> entries(std::string_view list) {
    std::vector<std::string_view> parts;
    while (!list.empty()) {
        const auto colon = list.find(':');
        const auto entry = list.substr(0, colon);
        if (!entry.empty()) parts.push_back(entry);
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return parts;
}

}  // namespace

LocaleEnvironment current_locale_environment() {
    return {variable("LANGUAGE"), variable("LC_ALL"), variable("LC_MESSAGES"), variable("LANG")};
}

std::string language_from_environment(const LocaleEnvironment& environment,
                                      const std::vector<std::string>& available) {
    std::string_view locale;
    for (const std::string* name :
         {&environment.lc_all, &environment.lc_messages, &environment.lang})
        if (!name->empty()) {
            locale = *name;
            break;
        }
    if (locale.empty() || is_c_locale(locale)) return std::string(kEnglish);
    auto candidates = entries(environment.language);
    if (candidates.empty()) candidates.push_back(locale);
    for (const auto candidate : candidates) {
        if (is_c_locale(candidate)) break;
        if (auto found = catalogue_for(candidate, available)) return *found;
    }
    return std::string(kEnglish);
}

std::string language_from_preferences(const std::vector<std::string>& preferred,
                                      const std::vector<std::string>& available) {
    for (const auto& tag : preferred)
        if (auto found = catalogue_for(tag, available)) return *found;
    return std::string(kEnglish);
}

}  // namespace zorv::app::texts
