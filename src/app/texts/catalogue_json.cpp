#include "app/texts/catalogue_json.h"

#include <nlohmann/json.hpp>
#include <set>

namespace zorv::app::texts {
namespace {

using nlohmann::json;

// "[json.exception.parse_error.101] parse error at line 1, ..." without the bracket.
std::string without_exception_id(const std::string& what) {
    const auto end = what.find("] ");
    return end != std::string::npos && what.starts_with('[') ? what.substr(end + 2) : what;
}

}  // namespace

Result<Texts> parse_catalogue(std::string_view json_text) {
    std::set<std::string> seen;
    std::string twice;
    // Keys of the top-level object, as the parser meets them: the parsed object keeps one only.
    const json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event,
                                                  json& parsed) {
        if (event == json::parse_event_t::key && depth == 1 && twice.empty() &&
            parsed.is_string() && !seen.insert(parsed.get<std::string>()).second)
            twice = parsed.get<std::string>();
        return true;
    };
    json parsed;
    try {
        parsed = json::parse(json_text, note_keys);
    } catch (const json::exception& error) {
        return fail("The catalogue is not valid JSON: " + without_exception_id(error.what()) + ".");
    }
    if (!parsed.is_object()) return fail("The catalogue is not one JSON object of keys and texts.");
    if (!twice.empty()) return fail("The key \"" + twice + "\" is given twice.");
    Texts texts;
    for (const auto& [key, value] : parsed.items()) {
        if (!value.is_string())
            return fail("The text of \"" + key + "\" is not a string (it is " +
                        std::string(value.type_name()) + ").");
        texts.emplace(key, value.get<std::string>());
    }
    return texts;
}

}  // namespace zorv::app::texts
