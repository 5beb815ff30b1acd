// The texts of one language, as the user reads them. Built from the chosen language's
// catalogue and English's: a key the chosen language lacks is taken from English, key by key.
//
//   auto texts = Catalogue::from_json("de", de_json, en_json, Platform::Mac);
//   texts->text("start.heading")  // "Bilder oder einen Ordner hier ablegen"
//   texts->plural("photos.count", 1234)  // "1.234 Fotos"
//   texts->text("status.unreached", {{"address", "192.168.1.5"}, {"port", Unformatted{53124}}})
//
// Lookup of a key, in the chosen language first and then in English: on macOS its ".mac"
// variant, then the key itself; for a count, the form of the count's plural category in that
// language ("status.sending_few"), then its "_other" form. Placeholders are then filled by name:
// a text as it is, a number written the chosen language's way (also in a text English lent),
// an Unformatted number digit for digit (ports, addresses, years are no quantities). A
// placeholder the arguments do not fill stays as it is ("{{port}}"), and what is put in is never
// read for placeholders again. web/assets/texts.js follows the same rules on the page.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "app/texts/catalogue_json.h"
#include "app/texts/language_rules.h"
#include "common/result.h"

namespace zorv::app::texts {

enum class Platform { Mac, Other };

// A number that is not a quantity: put in as its plain digits.
struct Unformatted {
    std::int64_t value;
};

// What one placeholder is filled with.
class Value {
  public:
    Value(std::string text) : content_(std::move(text)) {}
    Value(std::string_view text) : content_(std::string(text)) {}
    Value(const char* text) : content_(std::string(text)) {}
    template <std::integral Number>
    requires(!std::same_as<Number, bool> && !std::same_as<Number, char>) Value(Number quantity)
        : content_(static_cast<std::int64_t>(quantity)) {}
    Value(Unformatted number) : content_(number) {}

    const std::variant<std::string, std::int64_t, Unformatted>& content() const { return content_; }

  private:
    std::variant<std::string, std::int64_t, Unformatted> content_;
};

using Arguments = std::map<std::string, Value, std::less<>>;

// Told about a key that neither the chosen language nor English has: a mistake in the program.
using MissingText = std::function<void(std::string_view key)>;

class Catalogue {
  public:
    // `tag` names the chosen language (BCP 47, as language_choice.h gives it); for English,
    // pass English's catalogue twice. `on_missing` defaults to one line on standard error.
    // Failure: a catalogue that parse_catalogue refuses, or ICU without the language's rules.
    static Result<Catalogue> from_json(std::string_view tag, std::string_view language_json,
                                       std::string_view english_json, Platform platform,
                                       MissingText on_missing = {});

    const std::string& tag() const { return tag_; }

    // The text of `key`. A key found nowhere gives the key itself, after telling on_missing.
    std::string text(std::string_view key, const Arguments& arguments = {}) const;

    // The text of `key` for `count`, whose {{count}} is the count written the language's way
    // (unless the arguments fill "count" themselves).
    std::string plural(std::string_view key, std::int64_t count,
                       const Arguments& arguments = {}) const;

    // A quantity written the chosen language's way.
    std::string number(std::int64_t quantity) const;

  private:
    Catalogue(std::string tag, Texts language, Texts english, LanguageRules language_rules,
              LanguageRules english_rules, Platform platform, MissingText on_missing);
    const std::string* find(std::string_view key, const std::int64_t* count) const;
    std::string fill(std::string_view text, const Arguments& arguments,
                     const std::int64_t* count) const;

    std::string tag_;
    Texts language_;
    Texts english_;
    LanguageRules language_rules_;
    LanguageRules english_rules_;
    Platform platform_;
    MissingText on_missing_;
};

}  // namespace zorv::app::texts
