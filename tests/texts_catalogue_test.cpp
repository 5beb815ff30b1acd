// The texts a user reads: English where the chosen language lacks a text, the macOS variant,
// plural forms by the language's counts, placeholders, and numbers the language's way.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/texts/catalogue.h"
#include "support/stderr_capture.h"

namespace zorv::app::texts {
namespace {

constexpr const char* kEnglish = R"({
  "start.heading": "Drop images or a folder",
  "only.english": "Select folder",
  "info.saving": "saves them locally on your computer",
  "info.saving.mac": "saves them locally on your Mac",
  "status.unreached": "No iPhone has reached this computer ({{address}}, port {{port}}) yet.",
  "status.unreached.mac": "No iPhone has reached this Mac ({{address}}, port {{port}}) yet.",
  "photos.count_one": "{{count}} photo",
  "photos.count_other": "{{count}} photos",
  "status.sending_one": "Sending to your iPhone: {{received}} of {{count}} photo",
  "status.sending_other": "Sending to your iPhone: {{received}} of {{count}} photos",
  "copied_one": "one copied",
  "copied_other": "{{count}} copied",
  "copied.mac_one": "one copied on the Mac",
  "copied.mac_other": "{{count}} copied on the Mac"
})";

// German lacks "only.english", the Mac variants and "status.sending".
constexpr const char* kGerman = R"({
  "start.heading": "Bilder oder einen Ordner hier ablegen",
  "info.saving": "speichert sie lokal auf deinem Computer",
  "photos.count_one": "{{count}} Foto",
  "photos.count_other": "{{count}} Fotos",
  "copied_one": "eins kopiert",
  "copied_other": "{{count}} kopiert"
})";

// French counts 0 as "one" and 1,000,000 as "many"; this catalogue has no "_many".
constexpr const char* kFrench = R"json({
  "photos.count_one": "{{count}} photo (fr)",
  "photos.count_other": "{{count}} photos (fr)"
})json";

// Japanese has one form only.
constexpr const char* kJapanese = R"({"photos.count_other": "写真 {{count}} 枚"})";

constexpr const char* kPortuguese = R"({
  "photos.count_one": "{{count}} foto",
  "photos.count_many": "{{count}} de fotos",
  "photos.count_other": "{{count}} fotos"
})";

const char* catalogue_json(std::string_view tag) {
    if (tag == "de") return kGerman;
    if (tag == "fr") return kFrench;
    if (tag == "ja") return kJapanese;
    if (tag == "pt-BR") return kPortuguese;
    if (tag == "en") return kEnglish;
    return "{}";
}

// A catalogue whose missing keys fail the test.
Catalogue catalogue(std::string_view tag, Platform platform = Platform::Other) {
    auto made = Catalogue::from_json(
        tag, catalogue_json(tag), kEnglish, platform,
        [](std::string_view key) { ADD_FAILURE() << "no text for \"" << key << "\""; });
    if (!made) throw std::runtime_error(made.error());
    return std::move(*made);
}

TEST(TextsCatalogue, TextsComeFromTheLanguageThenEnglishThenTheMacVariant) {
    const struct {
        const char* tag;
        Platform platform;
        const char* key;
        const char* expected;
    } cases[] = {
        {"de", Platform::Other, "start.heading", "Bilder oder einen Ordner hier ablegen"},
        {"de", Platform::Other, "only.english", "Select folder"},
        {"en", Platform::Other, "info.saving", "saves them locally on your computer"},
        {"en", Platform::Mac, "info.saving", "saves them locally on your Mac"},
        // The language's own words beat English's variant: it may need none.
        {"de", Platform::Mac, "info.saving", "speichert sie lokal auf deinem Computer"},
        {"de", Platform::Other, "info.saving", "speichert sie lokal auf deinem Computer"},
        // No catalogue at all for the language: English throughout.
        {"it", Platform::Mac, "start.heading", "Drop images or a folder"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalogue(c.tag, c.platform).text(c.key), c.expected)
            << c.tag << " " << c.key << (c.platform == Platform::Mac ? " on macOS" : "");
}

TEST(TextsCatalogue, ACountTakesItsFormInTheLanguageThenOtherThenEnglish) {
    const struct {
        const char* tag;
        const char* key;
        std::int64_t count;
        Platform platform;
        const char* expected;
    } cases[] = {
        {"en", "photos.count", 1, Platform::Other, "1 photo"},
        {"en", "photos.count", 0, Platform::Other, "0 photos"},
        {"de", "photos.count", 1, Platform::Other, "1 Foto"},
        {"de", "photos.count", 1234, Platform::Other, "1.234 Fotos"},
        {"fr", "photos.count", 0, Platform::Other, "0 photo (fr)"},
        // "many" is missing: French falls back to its "_other" form, not to English.
        {"fr", "photos.count", 1000000, Platform::Other, "1\u202F000\u202F000 photos (fr)"},
        {"pt-BR", "photos.count", 1000000, Platform::Other, "1.000.000 de fotos"},
        {"pt-BR", "photos.count", 0, Platform::Other, "0 foto"},
        {"ja", "photos.count", 1, Platform::Other, "写真 1 枚"},
        // English lends the text and picks the form by its own counts, numbers stay Japanese.
        {"ja", "copied", 1, Platform::Other, "one copied"},
        {"ja", "copied", 1234, Platform::Other, "1,234 copied"},
        {"de", "copied", 1, Platform::Mac, "eins kopiert"},
        {"en", "copied", 1, Platform::Mac, "one copied on the Mac"},
        {"en", "copied", 5, Platform::Mac, "5 copied on the Mac"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalogue(c.tag, c.platform).plural(c.key, c.count), c.expected)
            << c.tag << " " << c.key << " " << c.count;
}

TEST(TextsCatalogue, NumbersAreWrittenTheLanguagesWay) {
    const struct {
        const char* tag;
        std::int64_t number;
        const char* expected;
    } cases[] = {
        {"en", 1234567, "1,234,567"}, {"de", 1234, "1.234"},    {"de", -1234, "-1.234"},
        {"fr", 1234, "1\u202F234"},   {"es", 1234, "1234"},  // Spanish groups from five digits on
        {"es", 12345, "12.345"},      {"pt-BR", 1234, "1.234"}, {"it", 12345, "12.345"},
        {"ja", 1234, "1,234"},        {"en-XA", 1234, "1,234"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalogue(c.tag).number(c.number), c.expected) << c.tag << " " << c.number;
}

TEST(TextsCatalogue, PlaceholdersAreFilledByName) {
    const auto german = catalogue("de");
    const auto english = catalogue("en", Platform::Mac);
    EXPECT_EQ(english.text("status.unreached",
                           {{"address", "192.168.1.23"}, {"port", Unformatted{53124}}}),
              "No iPhone has reached this Mac (192.168.1.23, port 53124) yet.");
    // A quantity is written the language's way, also in a text English lends.
    EXPECT_EQ(german.plural("status.sending", 1234, {{"received", std::size_t{1200}}}),
              "Sending to your iPhone: 1.200 of 1.234 photos");
    EXPECT_EQ(german.text("status.unreached", {{"address", "10.0.0.2"}, {"port", 8080}}),
              "No iPhone has reached this computer (10.0.0.2, port 8.080) yet.");
    // One not given stays visible; what is put in is not read for placeholders again.
    EXPECT_EQ(english.text("status.unreached", {{"address", "{{port}}"}}),
              "No iPhone has reached this Mac ({{port}}, port {{port}}) yet.");
    // The arguments may fill {{count}} themselves.
    EXPECT_EQ(english.plural("photos.count", 3, {{"count", "three"}}), "three photos");
}

TEST(TextsCatalogue, OnlyBracedNamesArePlaceholders) {
    const std::string english = R"({
      "odd": "{{{count}}} { {count} } {{ count }} {{2x}} {{count}",
      "unicode": "{{count}}–{{count}} “{{name}}”"
    })";
    auto texts = Catalogue::from_json("de", "{}", english, Platform::Other);
    ASSERT_TRUE(texts) << texts.error();
    EXPECT_EQ(texts->text("odd", {{"count", 1000}}),
              "{1.000} { {count} } {{ count }} {{2x}} {{count}");
    EXPECT_EQ(texts->text("unicode", {{"count", 5}, {"name", "Café"}}), "5–5 “Café”");
}

TEST(TextsCatalogue, AKeyFoundNowhereIsToldAndShownAsItself) {
    std::vector<std::string> told;
    auto texts = Catalogue::from_json("de", kGerman, kEnglish, Platform::Other,
                                      [&](std::string_view key) { told.emplace_back(key); });
    ASSERT_TRUE(texts) << texts.error();
    EXPECT_EQ(texts->text("no.such.key"), "no.such.key");
    // A plural text asked for without a count, and a plain one with a count.
    EXPECT_EQ(texts->text("photos.count"), "photos.count");
    EXPECT_EQ(texts->plural("start.heading", 2), "start.heading");
    EXPECT_EQ(told, (std::vector<std::string>{"no.such.key", "photos.count", "start.heading"}));
}

TEST(TextsCatalogue, AKeyFoundNowhereIsOneLineOnStandardErrorByDefault) {
    auto texts = Catalogue::from_json("de", kGerman, kEnglish, Platform::Other);
    ASSERT_TRUE(texts) << texts.error();
    test::StderrCapture captured;
    EXPECT_EQ(texts->text("no.such.key"), "no.such.key");
    EXPECT_EQ(captured.text(), "ZORV Helper: no text for the key \"no.such.key\"\n");
}

TEST(TextsCatalogue, BrokenCataloguesAreRefusedWithTheReason) {
    const struct {
        const char* json;
        const char* reason;
    } cases[] = {
        {R"({"start.heading": "Drop images")", "not valid JSON: parse error at line 1"},
        {R"(["Drop images or a folder"])", "not one JSON object"},
        {R"({"photos.count_one": 1})", "The text of \"photos.count_one\" is not a string"},
        {R"({"a": "x", "b": "y", "a": "z"})", "The key \"a\" is given twice"},
    };
    for (const auto& c : cases) {
        const auto as_language = Catalogue::from_json("de", c.json, kEnglish, Platform::Other);
        ASSERT_FALSE(as_language) << c.json;
        EXPECT_TRUE(as_language.error().starts_with("The texts for \"de\" are not usable."))
            << as_language.error();
        EXPECT_NE(as_language.error().find(c.reason), std::string::npos) << as_language.error();
        const auto as_english = Catalogue::from_json("de", kGerman, c.json, Platform::Other);
        ASSERT_FALSE(as_english) << c.json;
        EXPECT_NE(as_english.error().find(c.reason), std::string::npos) << as_english.error();
    }
    const auto locale_name = Catalogue::from_json("de_DE", kGerman, kEnglish, Platform::Other);
    ASSERT_FALSE(locale_name);
    EXPECT_EQ(locale_name.error(), "\"de_DE\" is not a language tag such as \"de\" or \"pt-BR\".");
}

}  // namespace
}  // namespace zorv::app::texts
