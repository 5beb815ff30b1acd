// libFuzzer target: arbitrary bytes through the preview path of the thumbnail bridge and of the
// portable route (header, decode at a reduced scale and in full, EXIF, ICC, Lanczos3,
// orientation, encoding). Anything the decoder accepts must come out as a clean JPEG; anything
// else must fail with a message, never crash, leak or read out of bounds.
//
//   cmake --preset fuzz && cmake --build --preset fuzz
//   build/fuzz/fuzz/jpeg_preview_fuzzer -max_len=65536 -timeout=10 fuzz/corpus-dir
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "image/exif_orientation.h"
#include "image/file_stream.h"
#include "image/jpeg_decode.h"
#include "image/jpeg_encode.h"
#include "image/orient.h"
#include "image/picture_ops.h"

using namespace zorv::image;

namespace {

// Fuzzed headers may claim any size; keep each case small enough to run quickly.
constexpr std::size_t kFuzzDecodeLimit = std::size_t{16} << 20;

void preview(const std::string& path, bool full) {
    auto file = InputFile::open(path, 8192);
    if (!file) std::abort();  // the memfd is always readable
    MemoryBudget budget(kFuzzDecodeLimit);
    JpegDecodeOptions options;
    options.budget = &budget;
    options.rgb = full;
    if (!full) options.min_long_edge = 64;
    auto decoded = decode_jpeg(*file, options);
    if (!decoded) {
        if (decoded.error().message.empty()) std::abort();
        return;
    }
    const Size target = fit_within(decoded->stored, 64);
    const Picture upright =
        orient_picture(resample_picture(std::move(decoded->picture), target), decoded->orientation);
    if (upright.width() != oriented_size(target, decoded->orientation).width) std::abort();
    auto out = OutputFile::create("/dev/null", 8192);
    if (!out || !encode_jpeg(upright, 62, decoded->icc_profile, *out)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exif_orientation(data, size);  // any bytes as an EXIF block

    const int fd = memfd_create("fuzz.jpg", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    preview(path, false);
    preview(path, true);
    close(fd);
    return 0;
}
