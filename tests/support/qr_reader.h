// Reads the pairing QR code back with tools nobody here wrote: rsvg-convert and zbarimg.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

namespace zorv::test {

// Single-quoted for the shell.
std::string shell_quote(const std::string& text);

// Renders the SVG with rsvg-convert and reads it back with zbarimg; throws when either fails.
// `work_dir` receives the intermediate files.
std::string decode_qr_svg(const std::string& svg, const std::filesystem::path& work_dir);

// The pairing link's one parameter, "url", percent-decoded.
std::string pairing_link_url(const std::string& link);

// Pixel size of a PNG file (from its IHDR chunk).
std::pair<unsigned, unsigned> png_size(const std::filesystem::path& png);

}  // namespace zorv::test
