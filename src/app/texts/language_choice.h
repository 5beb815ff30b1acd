// Which catalogue the user reads. The answer is the catalogue's tag ("de", "pt-BR", "en"), which
// is also the BCP 47 tag for the page's lang attribute. English when nothing else fits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorv::app::texts {

inline constexpr std::string_view kEnglish = "en";

// What gettext reads from the process to choose a language.
struct LocaleEnvironment {
    std::string language;  // LANGUAGE: a list such as "de_AT:de:en", most wanted first
    std::string lc_all;
    std::string lc_messages;
    std::string lang;
};

LocaleEnvironment current_locale_environment();

// gettext's rules (Linux): the locale is the first of LC_ALL, LC_MESSAGES and LANG that is set
// and not empty. Unless that locale is "C" or "POSIX" (or nothing is set), LANGUAGE's entries
// are tried in order, and the locale itself only when LANGUAGE is empty; an entry "C" ends the
// search with English. A name such as "de_DE.UTF-8@euro" is tried as "de-DE", then "de";
// "pt_BR" finds "pt-BR"; "pt_PT" finds no catalogue and the search goes on. `available` holds
// the tags of the catalogues there are; case does not matter.
std::string language_from_environment(const LocaleEnvironment& environment,
                                      const std::vector<std::string>& available);

// macOS: the user's preferred languages, most wanted first, as the system gives them (BCP 47,
// "de-DE", "zh-Hans-CN"; QLocale::system().uiLanguages() on the Qt side). The first with a
// catalogue wins, tried as a whole and then without its last parts.
std::string language_from_preferences(const std::vector<std::string>& preferred,
                                      const std::vector<std::string>& available);

}  // namespace zorv::app::texts
