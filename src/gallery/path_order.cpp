#include <algorithm>

#include "gallery/gallery.h"

namespace zorv::gallery {

bool path_order_less(const std::filesystem::path& a, const std::filesystem::path& b) {
    // std::string compares through char_traits<char>, which is memcmp: unsigned bytes.
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const std::filesystem::path& x, const std::filesystem::path& y) {
            return x.native() < y.native();
        });
}

}  // namespace zorv::gallery
