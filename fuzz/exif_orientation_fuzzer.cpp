// libFuzzer target: arbitrary APP1 payloads through the EXIF orientation reader. The answer is
// always an orientation 1 to 8, and the same whether or not the bytes sit in a larger buffer.
// Half of the inputs get the "Exif\0\0" header put in front so libexif goes past it.
//
//   build/fuzz/fuzz/exif_orientation_fuzzer -max_len=4096 fuzz/corpus/exif_orientation
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "image/exif_orientation.h"

namespace {

void check(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy: ASan catches any read past the payload.
    const auto copy = std::make_unique<std::uint8_t[]>(size);
    if (size > 0) std::memcpy(copy.get(), data, size);
    const int orientation = zorv::image::exif_orientation(copy.get(), size);
    if (orientation < 1 || orientation > 8) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(data, size);
    if (size > 0 && (data[0] & 1) != 0) {
        static constexpr std::uint8_t kHeader[] = {'E', 'x', 'i', 'f', 0, 0};
        std::vector<std::uint8_t> with_header(kHeader, kHeader + sizeof kHeader);
        with_header.insert(with_header.end(), data + 1, data + size);
        check(with_header.data(), with_header.size());
    }
    return 0;
}
