#include "common/utf8.h"
#include "gallery/gallery.h"

namespace zorv::gallery {

bool is_jpeg(const std::filesystem::path& path) {
    const std::string name = path.filename().native();  // a copy: filename() is a temporary
    const std::size_t dot = name.rfind('.');
    // No dot, or only a leading one (".jpg"): no extension.
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    if (!is_valid_utf8(extension)) return false;
    auto equals_ignoring_ascii_case = [](std::string_view a, std::string_view lower) {
        if (a.size() != lower.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            char c = a[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != lower[i]) return false;
        }
        return true;
    };
    return equals_ignoring_ascii_case(extension, "jpg") ||
           equals_ignoring_ascii_case(extension, "jpeg");
}

}  // namespace zorv::gallery
