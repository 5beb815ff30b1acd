// Preview conversion: one source image becomes one preview JPEG whose long edge is at most
// 1000 pixels, or one message for the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"
#include "common/stop_flag.h"
#include "image/memory_budget.h"

namespace zorv::prep {

struct PixelSize {
    std::uint32_t width, height;
};

// Reads only the source's header (the decoder is picked by the file-name extension). A source
// whose long edge is 1000 pixels or less is copied byte for byte and reported with its stored
// size; a larger one goes to the thumbnail bridge (max 1000 px, quality 0.62) and, when the
// bridge fails, to convert_portable. The destination's folder must exist; an existing file
// there is replaced. Safe to call from several threads at once for different files.
// The decode takes its memory from `budget`, shared with the other conversions of a
// preparation; without one, from a budget of image::kDecodeBudgetBytes of its own.
// With `stop`, a decode under way ends once the stop is requested, and a bridge that failed is
// not followed by the fallback: the failure is then image::kDecodeStoppedMessage. (ImageIO
// cannot be interrupted; on macOS only the fallback's decode ends early.)
Result<PixelSize> convert(const std::filesystem::path& source,
                          const std::filesystem::path& destination);
Result<PixelSize> convert(const std::filesystem::path& source,
                          const std::filesystem::path& destination, image::MemoryBudget& budget,
                          const StopFlag* stop = nullptr);

// The route that needs no platform image framework: sniffs the format from the content, decodes
// the whole JPEG, applies its EXIF orientation, scales it with Lanczos3 to fit 1000 x 1000 (never
// enlarging) and writes an RGB baseline JPEG at quality 62 with the source's ICC profile. A
// picture whose full decode does not fit the budget is decoded at the smallest DCT scale that
// still covers 1000 pixels; one that does not fit even so is refused as too large. A decode
// ended by `stop` fails with image::kDecodeStoppedMessage before the destination is created.
Result<PixelSize> convert_portable(const std::filesystem::path& source,
                                   const std::filesystem::path& destination);
Result<PixelSize> convert_portable(const std::filesystem::path& source,
                                   const std::filesystem::path& destination,
                                   image::MemoryBudget& budget, const StopFlag* stop = nullptr);

// Everything besides the source that decides a preview's bytes: the preview's size and quality,
// the versions of the codec and of the platform's image framework, and a version of this code
// that is raised whenever the conversion changes. A preview made under another signature is
// never reused.
std::string conversion_signature();

}  // namespace zorv::prep
