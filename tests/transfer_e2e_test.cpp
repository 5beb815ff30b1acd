// End to end with the real LAN address choice. Run only by support/in_lan_namespace.sh, inside
// a network namespace whose one private address is 192.168.77.2 on en0: a folder of photos is
// prepared, the gallery served, the QR code scanned, and a real HTTP client (curl) fetches
// everything the phone app would.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "prep/prep.h"
#include "support/jpeg_fixture.h"
#include "support/qr_reader.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "transfer/lan_ip.h"
#include "transfer/landing_page.h"
#include "transfer/transfer.h"

namespace zorv::transfer {
namespace {

namespace fs = std::filesystem;

constexpr char kNamespaceAddress[] = "192.168.77.2";

struct Fetched {
    std::string status_and_type;
    std::string body;
};

// curl, never through a proxy: the request must stay inside the namespace.
Fetched curl(const std::string& url, const fs::path& out) {
    int status = -1;
    std::string written = test::run_command(
        "curl --silent --show-error --noproxy '*' --max-time 10 --output " +
            test::shell_quote(out.string()) + " --write-out '%{http_code} %{content_type}' " +
            test::shell_quote(url),
        &status);
    if (status != 0) throw std::runtime_error("curl failed for a session URL");
    return {std::move(written), test::read_bytes(out)};
}

void write_photo(const fs::path& path, std::uint32_t width, std::uint32_t height,
                 int orientation = 0) {
    test::JpegFixture fixture;
    fixture.width = width;
    fixture.height = height;
    fixture.orientation = orientation;
    test::write_jpeg(path, fixture);
}

TEST(TransferEndToEnd, PhoneFetchesTheWholeGalleryFromTheQrCode) {
    // Guard: outside the namespace the real choice could pick this machine's own address.
    const auto address = lan_ip();
    ASSERT_TRUE(address) << address.error();
    ASSERT_EQ(dotted(*address), kNamespaceAddress) << "not inside the test's network namespace";

    test::TempDir temp;
    // Two photos large enough to be converted (one rotated by EXIF) and two small ones that
    // are copied as they are.
    write_photo(temp / "Shoot" / "IMG_0001.jpg", 1600, 1200);
    write_photo(temp / "Shoot" / "IMG_0002.jpg", 1200, 1500, 6);
    write_photo(temp / "Shoot" / "IMG_0003.jpg", 640, 480);
    write_photo(temp / "Shoot" / "IMG_0004.JPG", 80, 60);
    const auto prepared = prep::prepare_selection({temp / "Shoot"}, temp / "prepared", {});
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_EQ(prepared->image_count, 4u);
    const fs::path gallery_dir = prepared->gallery_dir;

    TransferState state;
    const auto info = start(gallery_dir, state);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->expires_in_seconds, 3600u);

    const std::string link = test::decode_qr_svg(info->qr_svg, temp.path());
    const std::string base_url = test::pairing_link_url(link);
    ASSERT_TRUE(base_url.starts_with(std::string("http://") + kNamespaceAddress + ":")) << base_url;

    const Fetched landing = curl(base_url, temp / "landing.html");
    EXPECT_EQ(landing.status_and_type, "200 text/html; charset=utf-8");
    EXPECT_EQ(landing.body, landing_page(link));

    const Fetched manifest = curl(base_url + "manifest.json", temp / "manifest.json");
    EXPECT_EQ(manifest.status_and_type, "200 application/json");
    const auto parsed = nlohmann::json::parse(manifest.body);
    ASSERT_EQ(parsed["images"].size(), 4u);
    for (const auto& image : parsed["images"]) {
        const std::string filename = image["filename"].get<std::string>();
        const Fetched bytes = curl(base_url + image["downloadPath"].get<std::string>(),
                                   temp / ("fetched-" + filename));
        EXPECT_EQ(bytes.status_and_type, "200 image/jpeg") << filename;
        EXPECT_EQ(bytes.body, test::read_bytes(gallery_dir / "images" / filename)) << filename;
        EXPECT_EQ(bytes.body.substr(0, 2), "\xFF\xD8") << filename;
        if (image["originalFilename"] == "IMG_0001.jpg") {
            EXPECT_EQ(test::decode_jpeg(bytes.body).width, 1000u);  // a converted preview
        }
    }
}

}  // namespace
}  // namespace zorv::transfer
