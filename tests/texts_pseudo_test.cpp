// The pseudo-language en-XA: longer, accented, and with its placeholders whole.
#include <gtest/gtest.h>

#include <string>

#include "app/texts/catalogue.h"
#include "app/texts/placeholders.h"
#include "app/texts/pseudo_language.h"

namespace zorv::app::texts {
namespace {

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

TEST(TextsPseudoLanguage, TextsAreAccentedBracketedAndLonger) {
    const struct {
        const char* english;
        const char* pseudo;
    } cases[] = {
        {"Drop images or a folder", "[Ðŕöþ îɱåĝéš öŕ å ƒöļðéŕ one two three]"},
        {"{{count}} photos", "[{{count}} þĥöţöš one two]"},
        {"OK", "[ÖĶ one]"},
        {"Waiting for your iPhone…", "[Ŵåîţîñĝ ƒöŕ ýöûŕ îÞĥöñé… one two three]"},
        {"", "[]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pseudo_text(c.english), c.pseudo) << c.english;
}

TEST(TextsPseudoLanguage, EveryLetterIsAccentedAndPlaceholdersStay) {
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz";
    EXPECT_EQ(pseudo_text(letters),
              "[ÅƁÇÐÉƑĜĤÎĴĶĻṀÑÖÞǪŔŠŢÛṼŴẊÝŽ åƀçðéƒĝĥîĵķļɱñöþǫŕšţûṽŵẋýž one two three four five]");
    const std::string english = "{{address}}:{{port}} {{count}}, {{ port }} 0-9 ’…";
    const auto pseudo = pseudo_text(english);
    EXPECT_EQ(pseudo,
              "[{{address}}:{{port}} {{count}}, {{ þöŕţ }} 0-9 ’… one two three four five]");
    EXPECT_EQ(placeholder_names(pseudo), placeholder_names(english));
    EXPECT_GE(characters(pseudo) - 2, characters(english) * 14 / 10) << pseudo;
}

TEST(TextsPseudoLanguage, TheCatalogueFillsAndCountsLikeEnglish) {
    const auto pseudo = pseudo_catalogue(
        R"({"photos.count_one": "{{count}} photo", "photos.count_other": "{{count}} photos"})");
    ASSERT_TRUE(pseudo) << pseudo.error();
    auto texts = Catalogue::from_json(kPseudoLanguage, *pseudo, "{}", Platform::Other);
    ASSERT_TRUE(texts) << texts.error();
    EXPECT_EQ(texts->plural("photos.count", 1), "[1 þĥöţö one two]");
    EXPECT_EQ(texts->plural("photos.count", 1234), "[1,234 þĥöţöš one two]");
    EXPECT_FALSE(pseudo_catalogue("[]"));
}

}  // namespace
}  // namespace zorv::app::texts
