#include "app/texts/catalogue_keys.h"

namespace zorv::app::texts {

KeyParts key_parts(std::string_view key) {
    KeyParts parts{key, false, {}};
    for (const auto category : kPluralCategories) {
        const std::size_t suffix = category.size() + 1;
        if (key.size() > suffix && key[key.size() - suffix] == '_' && key.ends_with(category)) {
            parts.category = key.substr(key.size() - category.size());
            parts.base = key.substr(0, key.size() - suffix);
            break;
        }
    }
    if (parts.base.size() > kMacVariant.size() && parts.base.ends_with(kMacVariant)) {
        parts.mac = true;
        parts.base.remove_suffix(kMacVariant.size());
    }
    return parts;
}

std::string key_of(std::string_view base, bool mac, std::string_view category) {
    std::string key(base);
    if (mac) key += kMacVariant;
    if (!category.empty()) {
        key += '_';
        key += category;
    }
    return key;
}

bool is_dotted_identifier(std::string_view key) {
    bool segment_start = true;
    for (const char c : key) {
        const bool letter = c >= 'a' && c <= 'z';
        if (segment_start) {
            if (!letter) return false;
            segment_start = false;
        } else if (c == '.') {
            segment_start = true;
        } else if (!letter && c != '_' && !(c >= '0' && c <= '9')) {
            return false;
        }
    }
    return !key.empty() && !segment_start;
}

}  // namespace zorv::app::texts
