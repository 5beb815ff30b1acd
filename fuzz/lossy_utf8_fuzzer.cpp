// libFuzzer target: arbitrary bytes through the lossy UTF-8 conversion. The output is valid
// UTF-8 by an independent check, converting it again changes nothing, valid input comes out
// unchanged, and the library's own validity test agrees with the independent one.
//
//   build/fuzz/fuzz/lossy_utf8_fuzzer -max_len=4096 fuzz/corpus/lossy_utf8
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "fuzz/as_text.h"

namespace {

// Well-formed UTF-8 by decoding code points: shortest form, no surrogates, at most U+10FFFF.
bool well_formed(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length;
        std::uint32_t code;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = zorv::fuzz::as_text(data, size);
    const bool valid = well_formed(input);
    if (zorv::is_valid_utf8(input) != valid) std::abort();

    const std::string output = zorv::lossy_utf8(input);
    if (!well_formed(output)) std::abort();
    if (valid && output != input) std::abort();
    if (zorv::lossy_utf8(output) != output) std::abort();
    // Each input byte gives at most one replacement character (3 bytes) or itself.
    if (output.size() > 3 * input.size()) std::abort();
    return 0;
}
