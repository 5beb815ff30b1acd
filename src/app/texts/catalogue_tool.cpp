// The catalogues' tool, run by the build and by translators:
//   zorv-texts check [--complete] CATALOGUE...   fails on what must be fixed before shipping;
//                                                with --complete also on missing texts
//   zorv-texts missing CATALOGUE...              lists, per language, the texts still missing
//   zorv-texts pseudo EN.json OUT.json           writes the pseudo-language en-XA
// A CATALOGUE is a file "<tag>.json" or a folder of them; English's (en.json) must be among them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/texts/catalogue_check.h"
#include "app/texts/pseudo_language.h"
#include "common/file_io.h"

namespace {

namespace fs = std::filesystem;
using namespace zorv::app::texts;

constexpr const char* kUsage =
    "usage: zorv-texts check [--complete] CATALOGUE...\n"
    "       zorv-texts missing CATALOGUE...\n"
    "       zorv-texts pseudo EN.json OUT.json\n";

// The catalogues named, folders read for their *.json files in name order.
std::vector<CatalogueSource> read_sources(const std::vector<std::string>& names, bool& ok) {
    std::vector<fs::path> files;
    for (const auto& name : names) {
        std::error_code error;
        if (fs::is_directory(name, error)) {
            std::vector<fs::path> inside;
            for (const auto& entry : fs::directory_iterator(name, error))
                if (entry.path().extension() == ".json") inside.push_back(entry.path());
            std::sort(inside.begin(), inside.end());
            files.insert(files.end(), inside.begin(), inside.end());
        } else {
            files.emplace_back(name);
        }
        if (error) {
            std::cerr << name << ": " << error.message() << "\n";
            ok = false;
        }
    }
    std::vector<CatalogueSource> sources;
    for (const auto& file : files) {
        auto text = zorv::read_file(file);
        if (!text) {
            std::cerr << file.string() << ": " << text.error() << "\n";
            ok = false;
            continue;
        }
        const auto tag = file.stem().string();
        if (std::any_of(sources.begin(), sources.end(),
                        [&](const auto& source) { return source.tag == tag; })) {
            std::cerr << file.string() << ": a second catalogue for \"" << tag << "\"\n";
            ok = false;
            continue;
        }
        sources.push_back({tag, std::move(*text)});
    }
    return sources;
}

int check(const std::vector<std::string>& names, bool complete) {
    bool ok = true;
    const auto reports = check_catalogues(read_sources(names, ok));
    for (const auto& report : reports) {
        for (const auto& error : report.errors)
            std::cerr << report.tag << ".json: " << error << "\n";
        if (!report.errors.empty()) ok = false;
        if (!report.missing.empty()) {
            const auto count = report.missing.size();
            std::cerr << report.tag << ".json: " << count
                      << (count == 1 ? " text of English is" : " texts of English are")
                      << " missing (zorv-texts missing lists them).\n";
            if (complete) ok = false;
        }
    }
    return ok ? 0 : 1;
}

int missing(const std::vector<std::string>& names) {
    bool ok = true;
    const auto reports = check_catalogues(read_sources(names, ok));
    for (const auto& report : reports) {
        // A catalogue with problems may not even be readable: its list could be short.
        for (const auto& error : report.errors)
            std::cerr << report.tag << ".json: " << error << "\n";
        if (!report.errors.empty()) ok = false;
        if (report.tag == "en") continue;
        if (report.missing.empty()) {
            if (report.errors.empty()) std::cout << report.tag << ": complete\n";
            continue;
        }
        std::cout << report.tag << ": " << report.missing.size() << " missing\n";
        for (const auto& key : report.missing)
            std::cout << "  " << key << "\n";
    }
    return ok ? 0 : 1;
}

// Written beside the target and renamed onto it, so a failed run leaves no half file.
int pseudo(const fs::path& english, const fs::path& target) {
    auto text = zorv::read_file(english);
    if (!text) {
        std::cerr << english.string() << ": " << text.error() << "\n";
        return 1;
    }
    auto catalogue = pseudo_catalogue(*text);
    if (!catalogue) {
        std::cerr << english.string() << ": " << catalogue.error() << "\n";
        return 1;
    }
    const fs::path part = target.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << *catalogue;
        if (!out.flush()) {
            std::cerr << part.string() << ": could not be written\n";
            return 1;
        }
    }
    std::error_code error;
    fs::rename(part, target, error);
    if (error) {
        std::cerr << target.string() << ": " << error.message() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    if (arguments.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string command = arguments.front();
    arguments.erase(arguments.begin());
    if (command == "check") {
        const bool complete = !arguments.empty() && arguments.front() == "--complete";
        if (complete) arguments.erase(arguments.begin());
        if (!arguments.empty()) return check(arguments, complete);
    } else if (command == "missing" && !arguments.empty()) {
        return missing(arguments);
    } else if (command == "pseudo" && arguments.size() == 2) {
        return pseudo(arguments[0], arguments[1]);
    }
    std::cerr << kUsage;
    return 2;
}
