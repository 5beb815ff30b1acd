#include "app/texts/language_rules.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>

#include "app/texts/catalogue_keys.h"

namespace zorv::app::texts {

// Both are safe to use from several threads at once through their const members.
struct LanguageRules::Icu {
    std::unique_ptr<icu::PluralRules> plurals;
    icu::number::LocalizedNumberFormatter numbers;
};

namespace {

std::string utf8(const icu::UnicodeString& text) {
    std::string bytes;
    text.toUTF8String(bytes);
    return bytes;
}

}  // namespace

Result<LanguageRules> LanguageRules::for_language(std::string_view tag) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(
        icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), status);
    if (U_FAILURE(status) || tag.empty())
        return fail("\"" + std::string(tag) + "\" is not a language tag such as \"de\" or " +
                    "\"pt-BR\".");
    std::unique_ptr<icu::PluralRules> plurals(
        icu::PluralRules::forLocale(locale, UPLURAL_TYPE_CARDINAL, status));
    if (U_FAILURE(status) || !plurals)
        return fail(std::string("The plural rules for \"") + std::string(tag) +
                    "\" could not be loaded (ICU: " + u_errorName(status) + ").");
    auto icu = std::make_unique<Icu>(
        Icu{std::move(plurals), icu::number::NumberFormatter::withLocale(locale)});
    return LanguageRules(std::move(icu));
}

LanguageRules::LanguageRules(std::unique_ptr<const Icu> icu) : icu_(std::move(icu)) {}
LanguageRules::LanguageRules(LanguageRules&&) noexcept = default;
LanguageRules& LanguageRules::operator=(LanguageRules&&) noexcept = default;
LanguageRules::~LanguageRules() = default;

std::string LanguageRules::plural_category(std::int64_t count) const {
    return utf8(icu_->plurals->select(static_cast<double>(count)));
}

std::vector<std::string> LanguageRules::plural_categories() const {
    std::vector<std::string> categories;
    for (const auto category : kPluralCategories) {
        const icu::UnicodeString name(category.data(), static_cast<int32_t>(category.size()),
                                      US_INV);
        if (icu_->plurals->isKeyword(name)) categories.emplace_back(category);
    }
    return categories;
}

std::string LanguageRules::format_number(std::int64_t number) const {
    UErrorCode status = U_ZERO_ERROR;
    const auto formatted = icu_->numbers.formatInt(number, status);
    auto text = formatted.toString(status);
    if (U_FAILURE(status)) return std::to_string(number);
    return utf8(text);
}

}  // namespace zorv::app::texts
