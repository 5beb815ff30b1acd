// The native side's answers to a table of lookups, for the page's tests to hold texts.js's
// against (texts/agreement.test.mjs). Reads the table (JSON) named by its one argument:
//   {"catalogues": FOLDER, "cases": [{"tag", "key", "count"?, "args"?, "onMac"?}, ...]}
// with "args" from name to a string, an integer (a quantity) or {"unformatted": integer}, and
// prints [{"text", "missing": [keys told as missing]}, ...] as JSON.
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "app/texts/catalogue.h"
#include "common/file_io.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zorv::app::texts;

std::string catalogue_text(const fs::path& folder, const std::string& tag) {
    auto text = zorv::read_file(folder / (tag + ".json"));
    return text ? *text : "{}";
}

Arguments arguments_of(const json& args) {
    Arguments arguments;
    for (const auto& [name, value] : args.items()) {
        if (value.is_string()) {
            arguments.emplace(name, value.get<std::string>());
        } else if (value.is_number_integer()) {
            arguments.emplace(name, value.get<std::int64_t>());
        } else {
            arguments.emplace(name, Unformatted{value.at("unformatted").get<std::int64_t>()});
        }
    }
    return arguments;
}

json answer(const fs::path& folder, const json& row) {
    const auto tag = row.at("tag").get<std::string>();
    const auto key = row.at("key").get<std::string>();
    json missing = json::array();
    auto catalogue = Catalogue::from_json(
        tag, catalogue_text(folder, tag), catalogue_text(folder, "en"),
        row.value("onMac", false) ? Platform::Mac : Platform::Other,
        [&](std::string_view missing_key) { missing.push_back(std::string(missing_key)); });
    if (!catalogue) return {{"error", catalogue.error()}};
    const auto arguments = arguments_of(row.value("args", json::object()));
    const auto text = row.contains("count")
                          ? catalogue->plural(key, row.at("count").get<std::int64_t>(), arguments)
                          : catalogue->text(key, arguments);
    return {{"text", text}, {"missing", missing}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: texts_answers TABLE.json\n";
        return 2;
    }
    auto table_text = zorv::read_file(argv[1]);
    if (!table_text) {
        std::cerr << argv[1] << ": " << table_text.error() << "\n";
        return 1;
    }
    try {
        const auto table = json::parse(*table_text);
        const fs::path folder = table.at("catalogues").get<std::string>();
        json answers = json::array();
        for (const auto& row : table.at("cases"))
            answers.push_back(answer(folder, row));
        std::cout << answers.dump() << "\n";
    } catch (const json::exception& error) {
        std::cerr << argv[1] << ": " << error.what() << "\n";
        return 1;
    }
    return 0;
}
