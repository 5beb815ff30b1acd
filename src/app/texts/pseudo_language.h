// The pseudo-language en-XA, made from English for layout tests: each text in brackets, its
// Latin letters accented and about 40 % longer, so that a cut-off or a text the program wrote
// itself shows on screen. Placeholders stay as they are.
//   "Drop images or a folder" -> "[Ðŕöþ îɱåĝéš öŕ å ƒöļðéŕ one two three]"
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace zorv::app::texts {

inline constexpr std::string_view kPseudoLanguage = "en-XA";

std::string pseudo_text(std::string_view english);

// en.json's keys with each text made pseudo, as JSON (two-space indent, UTF-8 as it is).
// Failure: what parse_catalogue says of English's catalogue.
Result<std::string> pseudo_catalogue(std::string_view english_json);

}  // namespace zorv::app::texts
