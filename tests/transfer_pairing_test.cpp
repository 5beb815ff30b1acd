#include <gtest/gtest.h>

#include "support/qr_reader.h"
#include "support/temp_dir.h"
#include "transfer/landing_page.h"
#include "transfer/pairing_link.h"
#include "transfer/qr_svg.h"
#include "transfer/transfer.h"

namespace zorv::transfer {
namespace {

TEST(FormUrlencode, KeepsOnlyAlphanumericsAndFourMarks) {
    struct Case {
        std::string input, encoded;
    };
    const Case cases[] = {
        {"AZaz09*-._", "AZaz09*-._"},
        {"http://192.168.1.5:51234/transfer/0123abcd/",
         "http%3A%2F%2F192.168.1.5%3A51234%2Ftransfer%2F0123abcd%2F"},
        {"a b", "a+b"},
        {"~!'()&=+?#%", "%7E%21%27%28%29%26%3D%2B%3F%23%25"},
        {std::string("\x00\x1f\x7f", 3), "%00%1F%7F"},
        {"\xC3\xA9\xFF", "%C3%A9%FF"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(form_urlencode(c.input), c.encoded) << c.input;
}

TEST(PairingLink, IsTheImportLinkWithTheEncodedBaseUrl) {
    EXPECT_EQ(pairing_link("http://10.0.0.2:8080/transfer/00112233445566778899aabbccddeeff/"),
              "zorvr://import?url=http%3A%2F%2F10.0.0.2%3A8080%2Ftransfer%2F"
              "00112233445566778899aabbccddeeff%2F");
}

TEST(LandingPage, IsOneLineWithTheLink) {
    EXPECT_EQ(
        landing_page("zorvr://import?url=x%2F"),
        "<!doctype html><html lang=\"en\"><meta name=\"viewport\" "
        "content=\"width=device-width,initial-scale=1\"><title>ZORV</title><style>body{background:"
        "#0e0f10;color:#e9eaec;font:16px -apple-system,sans-serif;text-align:center;padding:20vh "
        "24px}h1{font-size:22px}a{display:inline-block;color:#0e0f10;background:#4c8dff;padding:"
        "14px 24px;border-radius:8px;text-decoration:none}p{color:#8b8d92;font-size:14px}</style>"
        "<h1>Your ZORV Gallery is ready</h1><p>Keep your Mac\xE2\x80\x99s helper open.</p><a "
        "href=\"zorvr://import?url=x%2F\">Open ZORV</a><p>Requires a ZORV build with helper "
        "import support.</p></html>");
}

TEST(QrSvg, DecodesToTheTextWithTheDocumentedGeometry) {
    test::TempDir temp;
    struct Case {
        std::string text;
        int modules;  // per side, without the quiet zone
    };
    // Module counts from the level-H capacity table: the smallest version that holds the text.
    // A real pairing link needs version 9; 9 bytes version 2; 19 bytes version 3; 602 bytes
    // version 27, where one module is 2 pixels.
    const Case cases[] = {
        {pairing_link("http://192.168.77.2:40123/transfer/5f0c6f0e3b9a4d6c8e2a7b1c9d0e1f2a/"), 53},
        {"zorvr://x", 25},
        {"MiXeD cAsE 123 text", 29},
        {std::string(600, 'a') + "/z", 125},
    };
    for (const Case& c : cases) {
        const auto svg = qr_svg(c.text);
        ASSERT_TRUE(svg) << svg.error();
        const int with_zone = c.modules + 8;
        const int module_pixels = std::max(1, (240 + with_zone - 1) / with_zone);
        const std::string pixels = std::to_string(module_pixels * with_zone);
        const std::string units = std::to_string(with_zone);
        EXPECT_NE(svg->find("width=\"" + pixels + "\" height=\"" + pixels + "\" viewBox=\"0 0 " +
                            units + " " + units + "\""),
                  std::string::npos)
            << *svg;
        EXPECT_NE(svg->find("<rect x=\"0\" y=\"0\" width=\"" + units + "\" height=\"" + units +
                            "\" fill=\"#fff\"/>"),
                  std::string::npos);
        const auto path = svg->find("<path fill=\"#000\" d=\"M");
        ASSERT_NE(path, std::string::npos);
        EXPECT_EQ(svg->find("<path", path + 1), std::string::npos) << "one path only";
        EXPECT_TRUE(svg->ends_with("\"/></svg>"));
        EXPECT_EQ(test::decode_qr_svg(*svg, temp.path()), c.text);
        const auto [width, height] = test::png_size(temp / "qr.png");
        EXPECT_GE(width, 240u);
        EXPECT_EQ(width, height);
        EXPECT_EQ(std::to_string(width), pixels);
    }
}

TEST(QrSvg, TooLongForAnyVersionIsAMessage) {
    const auto svg = qr_svg(std::string(3000, '\xAB'));
    ASSERT_FALSE(svg);
    EXPECT_EQ(svg.error(), "The pairing link is too long for a QR code.");
}

TEST(TransferInfoJson, IsCompactWithQrFirst) {
    EXPECT_EQ(to_json({"<svg a=\"1\"/>", 3600}),
              R"({"qrSvg":"<svg a=\"1\"/>","expiresInSeconds":3600})");
}

}  // namespace
}  // namespace zorv::transfer
