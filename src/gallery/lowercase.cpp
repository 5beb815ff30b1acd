#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "gallery/gallery.h"

namespace zorv::gallery {

std::string unicode_lowercase(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

}  // namespace zorv::gallery
