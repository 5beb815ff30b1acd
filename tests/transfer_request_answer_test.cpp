#include "transfer/request_answer.h"

#include <gtest/gtest.h>

#include "support/gallery_fixture.h"
#include "support/temp_dir.h"
#include "transfer/pairing_link.h"

namespace zorv::transfer {
namespace {

constexpr char kToken[] = "00112233445566778899aabbccddeeff";
constexpr std::size_t kHeaderLimit = 8 * 1024;

class RequestAnswerTest : public ::testing::Test {
  protected:
    test::TempDir temp;
    test::FixtureGallery gallery = test::write_fixture_gallery(temp / "gallery", 1);
    std::string base = std::string("/transfer/") + kToken + "/";
    Routes routes{*load_package(gallery.dir), kToken,
                  pairing_link("http://127.0.0.1:1" + std::string("/transfer/") + kToken + "/")};
};

// What a connection that received exactly these bytes answers, before and after the deadline.
TEST_F(RequestAnswerTest, AnswersRawHeadsAsTheConnectionDoes) {
    const std::string image = base + "images/" + gallery.images[0].id + ".jpg";
    auto get = [](const std::string& target, const std::string& fields = "Host: p\r\n",
                  const std::string& start = "GET ", const std::string& version = "HTTP/1.1") {
        return start + target + " " + version + "\r\n" + fields + "\r\n";
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<unsigned> status;  // nothing: closed without an answer
        bool keep_alive;
        unsigned expired_status;
    };
    const Case cases[] = {
        {"landing", get(base), 200, true, 410},
        {"image", get(image), 200, true, 410},
        {"image, then a second request", get(image) + get(base + "manifest.json"), 200, true, 410},
        {"HEAD", get(base, "Host: p\r\n", "HEAD "), 405, false, 405},
        {"POST with a body", get(base, "Host: p\r\nContent-Length: 3\r\n", "POST ") + "abc", 405,
         false, 405},
        {"GET with a body", get(base, "Host: p\r\nContent-Length: 3\r\n") + "abc", 200, false, 410},
        {"chunked GET", get(base, "Host: p\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n", 200,
         false, 410},
        {"gzip then chunked", get(base, "Host: p\r\nTransfer-Encoding: gzip, chunked\r\n"), 200,
         false, 410},
        {"chunked twice", get(base, "Host: p\r\nTransfer-Encoding: chunked, chunked\r\n"), 400,
         false, 400},
        {"wrong token", get("/transfer/00112233445566778899aabbccddeefe/"), 404, false, 410},
        {"two Hosts", get(base, "Host: p\r\nHost: q\r\n"), 400, false, 400},
        {"HTTP/1.1 without Host", get(base, ""), 400, false, 400},
        {"HTTP/1.0 without Host", get(base, "", "GET ", "HTTP/1.0"), 200, false, 410},
        {"HTTP/2.0", get(base, "Host: p\r\n", "GET ", "HTTP/2.0"), 400, false, 400},
        // The parser joins a folded line to the one above, as a server may.
        {"folded field", get(base, "Host: p\r\nX-A: b\r\n  c\r\n"), 200, true, 410},
        {"NUL in the target", get(base + std::string(1, '\0')), 400, false, 400},
        {"percent-encoded token", get("/transfer/%30" + std::string(kToken + 1) + "/"), 404, false,
         410},
        {"head over the limit", get(base, "Host: p\r\nX-Big: " + std::string(9000, 'a') + "\r\n"),
         431, false, 431},
        {"head cut short", "GET " + base + " HTTP/1.1\r\nHost:", std::nullopt, false, 0},
        {"nothing", "", std::nullopt, false, 0},
    };
    for (const Case& c : cases) {
        for (const bool expired : {false, true}) {
            const ParsedAnswer parsed = answer_bytes(c.bytes, routes, expired, kHeaderLimit);
            ASSERT_EQ(parsed.answer.has_value(), c.status.has_value()) << c.what;
            if (!c.status) {
                EXPECT_EQ(parsed.head_bytes, 0u) << c.what;
                continue;
            }
            const unsigned want = expired ? c.expired_status : *c.status;
            EXPECT_EQ(parsed.answer->answer.status, want) << c.what << (expired ? ", expired" : "");
            EXPECT_EQ(parsed.answer->keep_alive, c.keep_alive && !expired) << c.what;
        }
    }
}

}  // namespace
}  // namespace zorv::transfer
