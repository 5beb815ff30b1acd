// End to end with the real LAN address choice. Run only by transfer_e2e.sh, inside a network
// namespace whose one private address is 192.168.77.2 on en0: a gallery is served, the QR code
// is scanned and a real HTTP client (curl) fetches everything the phone app would.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/command.h"
#include "support/gallery_fixture.h"
#include "support/temp_dir.h"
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
    const auto result =
        test::run_command("curl --silent --show-error --noproxy '*' --max-time 10 --output " +
                          test::shell_quote(out.string()) +
                          " --write-out '%{http_code} %{content_type}' " + test::shell_quote(url));
    if (result.exit_status != 0) throw std::runtime_error("curl failed for a session URL");
    return {result.output, test::read_bytes(out)};
}

std::string url_parameter(const std::string& link) {
    const std::string prefix = "zorvr://import?url=";
    if (!link.starts_with(prefix)) throw std::runtime_error("not a pairing link: " + link);
    std::string decoded;
    for (std::size_t i = prefix.size(); i < link.size(); ++i) {
        if (link[i] == '%') {
            decoded += static_cast<char>(std::stoi(link.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += link[i];
        }
    }
    return decoded;
}

TEST(TransferEndToEnd, PhoneFetchesTheWholeGalleryFromTheQrCode) {
    // Guard: outside the namespace the real choice could pick this machine's own address.
    const auto address = lan_ip();
    ASSERT_TRUE(address) << address.error();
    ASSERT_EQ(dotted(*address), kNamespaceAddress) << "not inside the test's network namespace";

    test::TempDir temp;
    const auto gallery = test::write_fixture_gallery(temp / "gallery", 3);

    TransferState state;
    const auto info = start(gallery.dir, state);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->expires_in_seconds, 3600u);

    const std::string link = test::decode_qr_svg(info->qr_svg, temp.path());
    const std::string base_url = url_parameter(link);
    ASSERT_TRUE(base_url.starts_with(std::string("http://") + kNamespaceAddress + ":")) << base_url;

    const Fetched landing = curl(base_url, temp / "landing.html");
    EXPECT_EQ(landing.status_and_type, "200 text/html; charset=utf-8");
    EXPECT_EQ(landing.body, landing_page(link));

    const Fetched manifest = curl(base_url + "manifest.json", temp / "manifest.json");
    EXPECT_EQ(manifest.status_and_type, "200 application/json");
    const auto parsed = nlohmann::json::parse(manifest.body);
    ASSERT_EQ(parsed["images"].size(), gallery.images.size());
    for (const auto& image : parsed["images"]) {
        const std::string filename = image["filename"].get<std::string>();
        const Fetched bytes = curl(base_url + image["downloadPath"].get<std::string>(),
                                   temp / ("fetched-" + filename));
        EXPECT_EQ(bytes.status_and_type, "200 image/jpeg") << filename;
        EXPECT_EQ(bytes.body, test::read_bytes(gallery.dir / "images" / filename)) << filename;
    }
}

}  // namespace
}  // namespace zorv::transfer
