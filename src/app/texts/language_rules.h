// How a language counts and writes numbers, from ICU's CLDR data: the plural category a count
// takes, and a number written the language's way. The page asks its engine's Intl.PluralRules
// and Intl.NumberFormat the same questions, which read the same CLDR data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace zorv::app::texts {

class LanguageRules {
  public:
    // For a BCP 47 tag ("de", "pt-BR"); a language ICU does not know gets CLDR's root rules.
    // Failure: a tag that is not well-formed ("de_DE"), or ICU's data could not be loaded.
    static Result<LanguageRules> for_language(std::string_view tag);

    LanguageRules(LanguageRules&&) noexcept;
    LanguageRules& operator=(LanguageRules&&) noexcept;
    ~LanguageRules();

    // "zero", "one", "two", "few", "many" or "other".
    std::string plural_category(std::int64_t count) const;

    // The categories the language's counts take, in CLDR's order (English: one, other).
    std::vector<std::string> plural_categories() const;

    // Grouped and with the language's digits and signs: German 1234 -> "1.234", French with a
    // narrow no-break space.
    std::string format_number(std::int64_t number) const;

  private:
    struct Icu;
    explicit LanguageRules(std::unique_ptr<const Icu> icu);
    std::unique_ptr<const Icu> icu_;
};

}  // namespace zorv::app::texts
