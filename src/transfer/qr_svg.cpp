#include "transfer/qr_svg.h"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/os_error.h"

namespace zorv::transfer {
namespace {

constexpr int kQuietZone = 4;
constexpr int kMinimumPixels = 240;

struct QrcodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

// The dark modules as one path in module units, one subpath per horizontal run.
std::string dark_modules_path(const QRcode& code) {
    std::string d;
    const int n = code.width;
    for (int y = 0; y < n; ++y) {
        int x = 0;
        while (x < n) {
            if ((code.data[y * n + x] & 1) == 0) {
                ++x;
                continue;
            }
            const int run_start = x;
            while (x < n && (code.data[y * n + x] & 1) != 0)
                ++x;
            const int run = x - run_start;
            d += 'M' + std::to_string(run_start + kQuietZone) + ' ' +
                 std::to_string(y + kQuietZone) + 'h' + std::to_string(run) + "v1h-" +
                 std::to_string(run) + 'z';
        }
    }
    return d;
}

}  // namespace

Result<std::string> qr_svg(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return fail("The pairing link cannot be put into a QR code.");
    }
    const std::string data(text);
    errno = 0;
    // QR_MODE_8 as the hint lets the encoder split the text into numeric, alphanumeric and 8-bit
    // segments by itself; only a Kanji hint would change that.
    std::unique_ptr<QRcode, QrcodeFree> code(
        QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_H, QR_MODE_8, 1));
    if (!code) {
        const int error = errno;
        if (error == ERANGE) return fail("The pairing link is too long for a QR code.");
        return fail("Cannot make the QR code: " + os_error_text(error));
    }

    const int modules = code->width + 2 * kQuietZone;
    const int module_pixels = std::max(1, (kMinimumPixels + modules - 1) / modules);
    const std::string pixels = std::to_string(module_pixels * modules);
    const std::string units = std::to_string(modules);
    // viewBox in modules, width and height in pixels: every module is module_pixels square.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
           pixels + "\" height=\"" + pixels + "\" viewBox=\"0 0 " + units + ' ' + units +
           "\" shape-rendering=\"crispEdges\">"
           "<rect x=\"0\" y=\"0\" width=\"" +
           units + "\" height=\"" + units +
           "\" fill=\"#fff\"/>"
           "<path fill=\"#000\" d=\"" +
           dark_modules_path(*code) + "\"/></svg>";
}

}  // namespace zorv::transfer
