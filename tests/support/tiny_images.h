// Tiny but complete PNG and GIF files, written byte by byte: pictures in formats the preview
// conversion does not read, for files that carry a JPEG name.
#pragma once

#include <string>

namespace zorv::test {

// A 2 x 2 RGB PNG (8-bit, no interlace), its pixel data in one stored zlib block.
std::string tiny_png();

// A 1 x 1 GIF89a with a two-colour table and one LZW-coded pixel.
std::string tiny_gif();

}  // namespace zorv::test
