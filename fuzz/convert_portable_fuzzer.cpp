// libFuzzer target: arbitrary bytes as a "photo.jpg" through the portable preview conversion,
// and the same bytes through the format sniffing and the JPEG-name checks of scan and
// conversion. A conversion either fails with a message or writes a preview inside the
// 1000-pixel box; the format checks must agree with each other.
//
//   build/fuzz/fuzz/convert_portable_fuzzer -max_len=65536 -timeout=10 fuzz/corpus/convert_portable
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "common/utf8.h"
#include "fuzz/as_text.h"
#include "fuzz/scratch_dir.h"
#include "gallery/gallery.h"
#include "prep/convert.h"
#include "prep/image_format.h"

namespace {

using zorv::prep::ImageFormat;

// The bytes as the name of a file, as a dropped file's name would reach the scan.
void check_name_rules(std::string_view bytes) {
    const std::filesystem::path name(bytes);
    const auto by_extension = zorv::prep::format_from_extension(name);
    // The scan's JPEG names ("jpg", "jpeg") are a subset of what conversion reads as JPEG.
    if (zorv::gallery::is_jpeg(name) && by_extension != ImageFormat::Jpeg) std::abort();
    if (by_extension && zorv::prep::unsupported_format_message(*by_extension).empty()) {
        std::abort();
    }
}

void check_signature(std::span<const std::uint8_t> head) {
    const auto sniffed = zorv::prep::format_from_signature(head);
    if (sniffed == ImageFormat::Jpeg &&
        (head.size() < 3 || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF)) {
        std::abort();
    }
    // Only the first 16 bytes may decide.
    if (head.size() > 16 && zorv::prep::format_from_signature(head.first(16)) != sniffed) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zorv::fuzz::ScratchDir scratch;
    const std::string_view bytes = zorv::fuzz::as_text(data, size);

    check_name_rules(bytes);
    check_signature({data, size});

    const auto source = scratch.write("photo.jpg", bytes);
    const auto destination = scratch.path() / "preview.jpg";
    const auto converted = zorv::prep::convert_portable(source, destination);
    if (!converted) {
        // Messages go to the page as they are: never empty, always UTF-8.
        if (converted.error().empty() || !zorv::is_valid_utf8(converted.error())) std::abort();
        return 0;
    }
    const auto [width, height] = *converted;
    if (width == 0 || height == 0 || width > 1000 || height > 1000) std::abort();
    if (!std::filesystem::is_regular_file(destination)) std::abort();
    return 0;
}
