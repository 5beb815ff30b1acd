// A catalogue file: one flat JSON object from key to text (i18next JSON v4).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zorv::app::texts {

using Texts = std::map<std::string, std::string, std::less<>>;

// The texts of a catalogue. Failure, as a sentence naming the place: text that is not JSON, a
// value that is not a JSON object, a text that is not a string, a key given twice (JSON readers
// keep one of the two silently, so a translator's edit could vanish).
Result<Texts> parse_catalogue(std::string_view json);

}  // namespace zorv::app::texts
