// libFuzzer target: arbitrary bytes as a file through the portable thumbnail bridge with the
// preview settings (long edge 1000, quality 0.62). Every outcome is one of the documented
// return codes; on success the size is inside the box, on failure the out values are untouched.
//
//   build/fuzz/fuzz/bridge_portable_fuzzer -max_len=65536 -timeout=10 fuzz/corpus/bridge_portable
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge/zorv_imageio_thumbnail.h"
#include "fuzz/as_text.h"
#include "fuzz/scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zorv::fuzz::ScratchDir scratch;
    const std::string source = scratch.write("source.jpg", zorv::fuzz::as_text(data, size));
    const std::string destination = scratch.path() / "thumbnail.jpg";

    constexpr std::int32_t kUntouched = -7;
    std::int32_t width = kUntouched, height = kUntouched;
    const std::int32_t code =
        zorv_imageio_thumbnail(source.c_str(), destination.c_str(), 1000, &width, &height, 0.62);
    switch (code) {
        case 0:
            if (width < 1 || height < 1 || width > 1000 || height > 1000) std::abort();
            break;
        case 3:
        case 4:
            if (width != kUntouched || height != kUntouched) std::abort();
            break;
        case 7:
            break;  // a full /tmp; the out values may hold the size
        default:
            std::abort();  // 1, 2, 5 and 6 cannot happen with these arguments
    }
    return 0;
}
