// What must hold before catalogues ship, checked against English (en), whose keys are the list
// of texts there are.
#pragma once

#include <string>
#include <vector>

namespace zorv::app::texts {

struct CatalogueSource {
    std::string tag;   // "de", "pt-BR": the file's name without ".json"
    std::string json;  // the file's text
};

struct CatalogueReport {
    std::string tag;
    // Sentences, each naming the key: what must be fixed before the catalogue may ship. Text
    // that is not a catalogue (catalogue_json.h); a key English lacks (stale, or mistyped); a
    // text whose placeholders differ from English's (in a plural form, {{count}} may be left
    // out or added); a plural text without a form the language's counts take (CLDR, through
    // ICU); in English, a key that is no dotted identifier. Forms a language does not use are
    // allowed: a newer CLDR may give the language more.
    std::vector<std::string> errors;
    // Keys English has that this catalogue lacks, as this language would spell them (a plural
    // text English has as "_one" and "_other" is missing in Japanese as "_other" alone).
    std::vector<std::string> missing;
};

// One report per source, in the order given. The sources must include English's.
std::vector<CatalogueReport> check_catalogues(const std::vector<CatalogueSource>& sources);

}  // namespace zorv::app::texts
