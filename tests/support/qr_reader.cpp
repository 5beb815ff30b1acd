#include "support/qr_reader.h"

#include <stdexcept>

#include "support/temp_dir.h"
#include "support/tools.h"

namespace zorv::test {

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string decode_qr_svg(const std::string& svg, const std::filesystem::path& work_dir) {
    const auto svg_path = work_dir / "qr.svg";
    const auto png_path = work_dir / "qr.png";
    write_bytes(svg_path, svg);
    int status = -1;
    run_command(
        "rsvg-convert -o " + shell_quote(png_path.string()) + " " + shell_quote(svg_path.string()),
        &status);
    if (status != 0) throw std::runtime_error("rsvg-convert failed");
    // zbarimg complains on stderr when there is no D-Bus; only its output matters here.
    std::string text = run_command(
        "zbarimg --quiet --raw " + shell_quote(png_path.string()) + " 2>/dev/null", &status);
    if (status != 0) throw std::runtime_error("zbarimg found no code");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::pair<unsigned, unsigned> png_size(const std::filesystem::path& png) {
    const std::string bytes = read_bytes(png);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) throw std::runtime_error("not a PNG");
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 24) |
               (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
               (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 3]));
    };
    return {be32(16), be32(20)};
}

std::string pairing_link_url(const std::string& link) {
    const std::string prefix = "zorvr://import?url=";
    if (!link.starts_with(prefix)) throw std::runtime_error("not a pairing link: " + link);
    std::string decoded;
    for (std::size_t i = prefix.size(); i < link.size(); ++i) {
        if (link[i] == '%') {
            decoded += static_cast<char>(std::stoi(link.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += link[i] == '+' ? ' ' : link[i];
        }
    }
    return decoded;
}

}  // namespace zorv::test
