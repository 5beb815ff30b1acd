// How a catalogue's keys are built. A key is a dotted identifier ("start.heading"); a macOS
// variant adds ".mac" ("info.saving.mac"); a plural form adds "_" and its CLDR category last
// ("status.sending_one", "status.sending.mac_other"). The same rules as i18next's JSON v4, so
// translation platforms take the files as they are.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zorv::app::texts {

// Every CLDR plural category, in CLDR's order.
inline constexpr std::array<std::string_view, 6> kPluralCategories = {"zero", "one",  "two",
                                                                      "few",  "many", "other"};

inline constexpr std::string_view kMacVariant = ".mac";

struct KeyParts {
    std::string_view base;      // "status.sending"
    bool mac = false;           // a macOS variant
    std::string_view category;  // the plural category; empty when the key is no plural form
};

KeyParts key_parts(std::string_view key);

// base + ".mac" (when `mac`) + "_" + category (when one is given).
std::string key_of(std::string_view base, bool mac, std::string_view category = {});

// Lower-case letters, digits and "_", in segments joined by single dots, each segment beginning
// with a letter: what a base key must look like.
bool is_dotted_identifier(std::string_view key);

}  // namespace zorv::app::texts
