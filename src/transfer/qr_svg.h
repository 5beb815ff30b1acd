// The pairing QR code as an SVG document.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace zorv::transfer {

// Encodes `text` (no NUL bytes) at error-correction level H, modes chosen automatically, in the
// smallest version that holds it. Quiet zone 4 modules; each module is the same whole number
// of pixels, the smallest that makes the image at least 240 pixels square.
Result<std::string> qr_svg(std::string_view text);

}  // namespace zorv::transfer
