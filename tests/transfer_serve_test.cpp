#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <thread>

#include "support/gallery_fixture.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "transfer/landing_page.h"
#include "transfer/package.h"
#include "transfer/pairing_link.h"
#include "transfer/serve.h"
#include "transfer/session.h"

namespace zorv::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::HttpConnection;
using test::HttpResponse;

constexpr char kToken[] = "00112233445566778899aabbccddeeff";
constexpr char kPlain[] = "text/plain; charset=UTF-8";

// The loop's serve() on 127.0.0.1 in its own thread, stopped and joined on destruction.
class ServingLoop {
  public:
    ServingLoop(Package package, std::chrono::milliseconds lifetime, ServerLimits limits = {}) {
        deadline_ = Clock::now() + lifetime;
        auto server = Server::listen({127, 0, 0, 1}, limits);
        if (!server) throw std::runtime_error(server.error());
        port_ = server->local_address()->port;
        base_url_ = "http://127.0.0.1:" + std::to_string(port_) + "/transfer/" + kToken + "/";
        auto stop = std::make_shared<std::atomic<bool>>(false);
        stop_ = stop;
        session_.emplace(
            stop,
            std::thread(serve_until, std::move(*server), std::move(package), std::string(kToken),
                        base_url_, std::shared_ptr<const std::atomic<bool>>(stop), deadline_));
    }

    std::uint16_t port() const { return port_; }
    const std::string& base_url() const { return base_url_; }
    std::string base_path() const { return std::string("/transfer/") + kToken + "/"; }
    Clock::time_point deadline() const { return deadline_; }

    // Sets the flag and waits for the thread; returns how long that took.
    Clock::duration stop() {
        const auto before = Clock::now();
        session_.reset();
        return Clock::now() - before;
    }

  private:
    std::uint16_t port_ = 0;
    std::string base_url_;
    Clock::time_point deadline_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::optional<Session> session_;
};

Package fixture_package(const test::FixtureGallery& gallery) {
    auto package = load_package(gallery.dir);
    if (!package) throw std::runtime_error(package.error());
    return std::move(*package);
}

void expect_common_headers(const HttpResponse& response, const std::string& content_type,
                           const std::string& what) {
    ASSERT_GE(response.fields.size(), 4u) << what;
    const std::pair<std::string, std::string> expected[] = {
        {"Content-Type", content_type},
        {"Cache-Control", "no-store"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Content-Type-Options", "nosniff"},
    };
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(response.fields[i], expected[i]) << what;
}

class Serve : public ::testing::Test {
  protected:
    test::TempDir temp;
    test::FixtureGallery gallery = test::write_fixture_gallery(temp / "gallery", 2);

    std::string image_target(const ServingLoop& loop, std::size_t index) const {
        return loop.base_path() + "images/" + gallery.images[index].id + ".jpg";
    }
    fs::path image_file(std::size_t index) const {
        return gallery.dir / "images" / gallery.images[index].filename;
    }
};

TEST_F(Serve, AnswersEveryRouteWithItsStatusBodyAndHeaders) {
    const Package package = fixture_package(gallery);
    const std::string manifest = package.manifest_json;
    ServingLoop loop(package, 60s);
    const std::string base = loop.base_path();
    std::string upper_id = gallery.images[0].id;
    for (char& c : upper_id)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string landing = landing_page(pairing_link(loop.base_url()));

    struct Case {
        std::string method, target;
        unsigned status;
        std::string content_type, body;
    };
    const Case cases[] = {
        {"GET", base, 200, "text/html; charset=utf-8", landing},
        {"GET", base + "manifest.json", 200, "application/json", manifest},
        {"GET", image_target(loop, 0), 200, "image/jpeg", gallery.images[0].bytes},
        {"GET", image_target(loop, 1), 200, "image/jpeg", gallery.images[1].bytes},
        {"GET", base + "images/" + upper_id + ".jpg", 404, kPlain, "Not found"},
        {"GET", base + "images/" + gallery.images[0].filename, 404, kPlain, "Not found"},
        {"GET", base.substr(0, base.size() - 1), 404, kPlain, "Not found"},
        {"GET", base + "manifest.json?v=1", 404, kPlain, "Not found"},
        {"GET", base + "MANIFEST.JSON", 404, kPlain, "Not found"},
        {"GET", base + "manifest%2Ejson", 404, kPlain, "Not found"},
        {"GET", base + "./manifest.json", 404, kPlain, "Not found"},
        {"GET", base + "?", 404, kPlain, "Not found"},
        {"GET", base + "images/", 404, kPlain, "Not found"},
        {"GET", "/transfer/00112233445566778899aabbccddeefe/manifest.json", 404, kPlain,
         "Not found"},
        {"GET", "/transfer/manifest.json", 404, kPlain, "Not found"},
        {"GET", "/transfer//manifest.json", 404, kPlain, "Not found"},
        {"GET", "/", 404, kPlain, "Not found"},
        {"GET", "http://127.0.0.1" + base, 404, kPlain, "Not found"},
        {"POST", base + "manifest.json", 405, kPlain, "Method not allowed"},
        {"PUT", base, 405, kPlain, "Method not allowed"},
        {"DELETE", image_target(loop, 0), 405, kPlain, "Method not allowed"},
        {"OPTIONS", "*", 405, kPlain, "Method not allowed"},
        {"BREW", base, 405, kPlain, "Method not allowed"},
        {"HEAD", base + "manifest.json", 405, kPlain, ""},
        {"GET", base + "manifest.json", 200, "application/json", manifest},  // still going
    };
    // One keep-alive connection carries them all.
    HttpConnection connection(loop.port());
    for (const Case& c : cases) {
        const std::string what = c.method + " " + c.target;
        const HttpResponse response = connection.request(c.method, c.target);
        EXPECT_EQ(response.status, c.status) << what;
        EXPECT_EQ(response.body, c.body) << what;
        EXPECT_TRUE(response.keep_alive) << what;
        expect_common_headers(response, c.content_type, what);
    }
}

TEST_F(Serve, HeadGetsTheLengthOfTheRefusalButNoBody) {
    ServingLoop loop(fixture_package(gallery), 60s);
    HttpConnection connection(loop.port());
    const HttpResponse head = connection.request("HEAD", loop.base_path());
    EXPECT_EQ(head.status, 405u);
    EXPECT_EQ(head.field("Content-Length"), "18");
    // Nothing of a body is left on the wire: the next response parses cleanly.
    EXPECT_EQ(connection.request("GET", loop.base_path() + "manifest.json").status, 200u);
}

TEST_F(Serve, ReadsEachImageFreshFromDisk) {
    ServingLoop loop(fixture_package(gallery), 60s);
    HttpConnection connection(loop.port());
    const fs::path image = image_file(0);
    const fs::path elsewhere = temp / "elsewhere.jpg";
    test::write_bytes(elsewhere, "other bytes");

    struct Step {
        const char* what;
        std::function<void()> change;
        unsigned status;
        std::string body;
    };
    const Step steps[] = {
        {"replaced by another regular file",
         [&] {
             test::write_bytes(temp / "new.jpg", "new bytes");
             fs::rename(temp / "new.jpg", image);
         },
         200, "new bytes"},
        {"rewritten in place", [&] { test::write_bytes(image, "rewritten"); }, 200, "rewritten"},
        {"emptied", [&] { test::write_bytes(image, ""); }, 200, ""},
        {"deleted", [&] { fs::remove(image); }, 404, "Image unavailable"},
        {"a symbolic link to a readable file", [&] { fs::create_symlink(elsewhere, image); }, 404,
         "Image unavailable"},
        {"a folder",
         [&] {
             fs::remove(image);
             fs::create_directory(image);
         },
         404, "Image unavailable"},
        {"a FIFO (must not block the server)",
         [&] {
             fs::remove(image);
             ASSERT_EQ(::mkfifo(image.c_str(), 0600), 0);
         },
         404, "Image unavailable"},
        {"a regular file again",
         [&] {
             fs::remove(image);
             test::write_bytes(image, "back");
         },
         200, "back"},
    };
    for (const Step& step : steps) {
        step.change();
        const HttpResponse response = connection.request("GET", image_target(loop, 0));
        EXPECT_EQ(response.status, step.status) << step.what;
        EXPECT_EQ(response.body, step.body) << step.what;
        expect_common_headers(response, step.status == 200 ? "image/jpeg" : kPlain, step.what);
    }
    // The other image was never touched.
    EXPECT_EQ(connection.request("GET", image_target(loop, 1)).body, gallery.images[1].bytes);
}

// Sends GETs back to back on one connection until the server stops answering.
std::vector<HttpResponse> request_until_closed(HttpConnection& connection,
                                               const std::string& method,
                                               const std::string& target) {
    std::vector<HttpResponse> responses;
    for (int i = 0; i < 100000; ++i) {
        try {
            responses.push_back(connection.request(method, target));
        } catch (const std::exception&) {
            break;  // closed
        }
    }
    return responses;
}

TEST_F(Serve, FirstGetAfterTheDeadlineGets410ThenTheListenerIsGone) {
    ServingLoop loop(fixture_package(gallery), 500ms);
    HttpConnection connection(loop.port());
    // The last answer before the deadline starts a receive wait that lasts past it; a GET in
    // that wait arrives after the deadline.
    std::this_thread::sleep_until(loop.deadline() - 50ms);
    ASSERT_EQ(connection.request("GET", loop.base_path()).status, 200u);
    std::this_thread::sleep_until(loop.deadline() + 15ms);
    const HttpResponse late = connection.request("GET", loop.base_path() + "manifest.json");
    EXPECT_EQ(late.status, 410u);
    EXPECT_EQ(late.body, "Session expired");
    EXPECT_FALSE(late.keep_alive);
    expect_common_headers(late, kPlain, "410");
    EXPECT_TRUE(connection.closed_by_server(1s));
    EXPECT_FALSE(test::can_connect(loop.port()));
}

TEST_F(Serve, OtherMethodsGet405AfterTheDeadlineAndTheLoopStillEnds) {
    ServingLoop loop(fixture_package(gallery), 300ms);
    HttpConnection connection(loop.port());
    const auto responses = request_until_closed(connection, "POST", loop.base_path());
    ASSERT_FALSE(responses.empty());
    for (const auto& response : responses)
        ASSERT_EQ(response.status, 405u);
    EXPECT_GE(Clock::now(), loop.deadline());
    EXPECT_FALSE(test::can_connect(loop.port()));
}

TEST_F(Serve, WithoutRequestsTheListenerClosesSoonAfterTheDeadline) {
    ServingLoop loop(fixture_package(gallery), 300ms);
    ASSERT_TRUE(test::can_connect(loop.port()));
    while (test::can_connect(loop.port()) && Clock::now() < loop.deadline() + 5s) {
        std::this_thread::sleep_for(5ms);
    }
    const auto closed_at = Clock::now();
    EXPECT_GE(closed_at, loop.deadline());
    // One receive wait, plus slack for a loaded machine and the sanitizers.
    EXPECT_LT(closed_at, loop.deadline() + kReceiveWait + 350ms);
}

TEST_F(Serve, StopEndsTheLoopWithinAReceiveWaitAndClosesEverything) {
    for (const bool busy : {false, true}) {
        ServingLoop loop(fixture_package(gallery), 60s);
        HttpConnection idle(loop.port());
        ASSERT_EQ(idle.request("GET", loop.base_path()).status, 200u);
        std::atomic<bool> client_done = false;
        std::thread client;
        if (busy) {
            client = std::thread([&] {
                HttpConnection connection(loop.port());
                request_until_closed(connection, "GET", image_target(loop, 0));
                client_done = true;
            });
            std::this_thread::sleep_for(100ms);
        }
        const auto took = loop.stop();
        EXPECT_LT(took, kReceiveWait + 350ms) << (busy ? "busy" : "idle");
        EXPECT_TRUE(idle.closed_by_server(1s));
        EXPECT_FALSE(test::can_connect(loop.port()));
        if (busy) {
            client.join();
            EXPECT_TRUE(client_done);
        }
    }
}

TEST_F(Serve, KeepAlivePipeliningAndConnectionClose) {
    ServingLoop loop(fixture_package(gallery), 60s);
    const std::string base = loop.base_path();
    {
        HttpConnection connection(loop.port());
        connection.send_raw("GET " + base + " HTTP/1.1\r\nHost: x\r\n\r\nGET " + base +
                            "nope HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(connection.read_response().status, 200u);
        EXPECT_EQ(connection.read_response().status, 404u);
    }
    {
        HttpConnection connection(loop.port());
        connection.send_raw("GET " + base + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(connection.read_response().status, 200u);
        EXPECT_TRUE(connection.closed_by_server(1s));
    }
    {
        HttpConnection connection(loop.port());
        connection.send_raw("GET " + base + " HTTP/1.0\r\n\r\n");
        const HttpResponse response = connection.read_response();
        EXPECT_EQ(response.status, 200u);
        expect_common_headers(response, "text/html; charset=utf-8", "HTTP/1.0");
        EXPECT_TRUE(connection.closed_by_server(1s));
    }
}

TEST_F(Serve, RefusesOversizedHeadersAndMalformedRequestsButKeepsServing) {
    ServingLoop loop(fixture_package(gallery), 60s);
    const std::string base = loop.base_path();
    struct Case {
        const char* what;
        std::string request;
        unsigned status;
        std::string body;
        bool closes;
    };
    const Case cases[] = {
        {"a 7 KiB header is fine",
         "GET " + base + " HTTP/1.1\r\nX-Pad: " + std::string(7 * 1024, 'a') + "\r\n\r\n", 200, "",
         false},
        {"a 9 KiB header is refused",
         "GET " + base + " HTTP/1.1\r\nX-Pad: " + std::string(9 * 1024, 'a') + "\r\n\r\n", 431,
         "Request header fields too large", true},
        {"an endless request line is refused",
         "GET " + base + std::string(20 * 1024, 'a') + " HTTP/1.1\r\n\r\n", 431,
         "Request header fields too large", true},
        {"garbage", "\x01\x02 nonsense\r\n\r\n", 400, "Bad request", true},
        {"a control byte in the target", "GET /a\x7f HTTP/1.1\r\n\r\n", 400, "Bad request", true},
        {"a bad version", "GET " + base + " HTTP/9\r\n\r\n", 400, "Bad request", true},
    };
    for (const Case& c : cases) {
        HttpConnection connection(loop.port());
        connection.send_raw(c.request);
        const HttpResponse response = connection.read_response();
        EXPECT_EQ(response.status, c.status) << c.what;
        if (c.status != 200) {
            EXPECT_EQ(response.body, c.body) << c.what;
            expect_common_headers(response, kPlain, c.what);
        }
        if (c.closes) {
            EXPECT_TRUE(connection.closed_by_server(2s)) << c.what;
        }
    }
    EXPECT_EQ(test::http_request(loop.port(), "GET", base + "manifest.json").status, 200u);
}

TEST_F(Serve, AnswersWithoutReadingRequestBodiesThenCloses) {
    ServingLoop loop(fixture_package(gallery), 60s);
    const std::string base = loop.base_path();
    struct Case {
        const char* what;
        std::string head;
        unsigned status;
    };
    const Case cases[] = {
        {"POST announcing a large body",
         "POST " + base + " HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n", 405},
        {"GET with a body", "GET " + base + "manifest.json HTTP/1.1\r\nContent-Length: 10\r\n\r\n",
         200},
        {"chunked POST", "POST " + base + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 405},
    };
    for (const Case& c : cases) {
        HttpConnection connection(loop.port());
        // The body never comes: the answer must not wait for it.
        connection.send_raw(c.head);
        const HttpResponse response = connection.read_response();
        EXPECT_EQ(response.status, c.status) << c.what;
        EXPECT_FALSE(response.keep_alive) << c.what;
        EXPECT_TRUE(connection.closed_by_server(3s)) << c.what;
    }
    {
        // A body sent in full right behind the header: the answer still arrives intact.
        HttpConnection connection(loop.port());
        connection.send_raw("POST " + base + " HTTP/1.1\r\nContent-Length: 300000\r\n\r\n" +
                            std::string(300000, 'x'));
        const HttpResponse response = connection.read_response();
        EXPECT_EQ(response.status, 405u);
        EXPECT_EQ(response.body, "Method not allowed");
    }
    EXPECT_EQ(test::http_request(loop.port(), "GET", base).status, 200u);
}

TEST_F(Serve, IdleConnectionsAreClosedAfterTheTimeout) {
    ServerLimits limits;
    limits.idle_timeout = 300ms;
    ServingLoop loop(fixture_package(gallery), 60s, limits);
    HttpConnection silent(loop.port());
    HttpConnection half_header(loop.port());
    half_header.send_raw("GET " + loop.base_path() + " HTTP/1.1\r\nHost:");
    HttpConnection after_response(loop.port());
    EXPECT_EQ(after_response.request("GET", loop.base_path()).status, 200u);

    const auto before = Clock::now();
    EXPECT_TRUE(silent.closed_by_server(3s));
    EXPECT_TRUE(half_header.closed_by_server(3s));
    EXPECT_TRUE(after_response.closed_by_server(3s));
    EXPECT_GE(Clock::now() - before, 200ms);
    EXPECT_EQ(test::http_request(loop.port(), "GET", loop.base_path()).status, 200u);
}

TEST_F(Serve, AtMost64ConnectionsAreOpenTheNextWaitsForAFreeOne) {
    ServingLoop loop(fixture_package(gallery), 60s);
    std::vector<std::unique_ptr<HttpConnection>> open;
    for (int i = 0; i < 64; ++i) {
        open.push_back(std::make_unique<HttpConnection>(loop.port()));
        ASSERT_EQ(open.back()->request("GET", loop.base_path()).status, 200u) << i;
    }
    // The 65th is queued by the system but not taken up...
    HttpConnection waiting(loop.port());
    waiting.send_raw("GET " + loop.base_path() + "manifest.json HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_FALSE(waiting.has_data_within(400ms));
    // ...until one of the 64 goes away.
    open.front().reset();
    EXPECT_EQ(waiting.read_response().status, 200u);
    EXPECT_EQ(open.back()->request("GET", loop.base_path()).status, 200u);
}

}  // namespace
}  // namespace zorv::transfer
