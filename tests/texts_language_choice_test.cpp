// Which language the user reads: gettext's variables on Linux, the preferred languages on macOS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "app/texts/language_choice.h"

namespace zorv::app::texts {
namespace {

const std::vector<std::string> kAvailable = {"en", "de", "fr", "es", "it", "pt-BR", "ja", "en-XA"};

TEST(TextsLanguageChoice, TheEnvironmentInGettextsOrder) {
    const struct {
        LocaleEnvironment environment;  // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
        const char* expected;
    } cases[] = {
        {{"", "", "", "de_DE.UTF-8"}, "de"},
        {{"", "", "", "pt_BR.UTF-8"}, "pt-BR"},
        {{"", "", "", "pt_PT.UTF-8"}, "en"},
        {{"", "", "", "ja_JP.eucJP"}, "ja"},
        {{"", "", "", "de_AT.UTF-8@euro"}, "de"},
        {{"", "", "", "fr"}, "fr"},
        {{"", "", "", "zh_CN.UTF-8"}, "en"},
        {{"", "", "", "C"}, "en"},
        {{"", "", "", "POSIX"}, "en"},
        {{"", "", "", ""}, "en"},
        // LC_ALL before LC_MESSAGES before LANG.
        {{"", "es_ES.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8"}, "es"},
        {{"", "", "fr_FR.UTF-8", "de_DE.UTF-8"}, "fr"},
        // LANGUAGE's list, in order, past the languages without a catalogue.
        {{"pt_PT:it:de", "", "", "de_DE.UTF-8"}, "it"},
        {{"de_CH:fr", "", "", "en_US.UTF-8"}, "de"},
        {{"::ja", "", "", "de_DE.UTF-8"}, "ja"},
        {{"en_GB:de", "", "", "de_DE.UTF-8"}, "en"},
        {{"C:de", "", "", "de_DE.UTF-8"}, "en"},
        // A list with no catalogue at all ends in English, as gettext's does.
        {{"zh_CN:pt_PT", "", "", "de_DE.UTF-8"}, "en"},
        // ... and is not honoured when the locale is C or POSIX, or not set.
        {{"de", "", "", "C"}, "en"},
        {{"de", "POSIX", "", "fr_FR.UTF-8"}, "en"},
        {{"de", "", "", ""}, "en"},
        {{"de", "", "", "C.UTF-8"}, "de"},
        // Case does not matter; the catalogue's own spelling comes back.
        {{"", "", "", "PT_br"}, "pt-BR"},
        {{"en_XA", "", "", "en_US.UTF-8"}, "en-XA"},
    };
    for (const auto& c : cases) {
        const auto& e = c.environment;
        EXPECT_EQ(language_from_environment(e, kAvailable), c.expected)
            << "LANGUAGE=" << e.language << " LC_ALL=" << e.lc_all
            << " LC_MESSAGES=" << e.lc_messages << " LANG=" << e.lang;
    }
}

TEST(TextsLanguageChoice, OnlyCataloguesThereAreAreChosen) {
    EXPECT_EQ(language_from_environment({"", "", "", "de_DE.UTF-8"}, {"en"}), "en");
    EXPECT_EQ(language_from_environment({"en_XA", "", "", "de_DE.UTF-8"}, {"en", "de"}), "en");
    EXPECT_EQ(language_from_preferences({"ja-JP", "de-DE"}, {"en", "de"}), "de");
}

TEST(TextsLanguageChoice, ThePreferredLanguagesOfMacOS) {
    const struct {
        std::vector<std::string> preferred;
        const char* expected;
    } cases[] = {
        {{"de-DE", "en-US"}, "de"},
        {{"pt-BR"}, "pt-BR"},
        {{"pt-PT", "fr-FR"}, "fr"},
        {{"zh-Hans-CN", "ja-JP"}, "ja"},
        {{"en-GB", "de-DE"}, "en"},
        {{"ko-KR"}, "en"},
        {{}, "en"},
        {{"es-419"}, "es"},
    };
    for (const auto& c : cases) {
        std::string listed;
        for (const auto& tag : c.preferred)
            listed += tag + " ";
        EXPECT_EQ(language_from_preferences(c.preferred, kAvailable), c.expected) << listed;
    }
}

// Sets (or, with nullptr, unsets) a variable for one test and puts the old value back.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(TextsLanguageChoice, TheProcessEnvironmentIsRead) {
    const ScopedVariable language("LANGUAGE", "pt_PT:ja");
    const ScopedVariable all("LC_ALL", nullptr);
    const ScopedVariable messages("LC_MESSAGES", "fr_FR.UTF-8");
    const ScopedVariable lang("LANG", "de_DE.UTF-8");
    const auto environment = current_locale_environment();
    EXPECT_EQ(environment.language, "pt_PT:ja");
    EXPECT_EQ(environment.lc_all, "");
    EXPECT_EQ(environment.lc_messages, "fr_FR.UTF-8");
    EXPECT_EQ(environment.lang, "de_DE.UTF-8");
    EXPECT_EQ(language_from_environment(environment, kAvailable), "ja");
}

}  // namespace
}  // namespace zorv::app::texts
