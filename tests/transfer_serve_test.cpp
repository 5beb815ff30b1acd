#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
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
        session_.emplace(stop, std::thread(serve_until, std::move(*server), std::move(package),
                                           std::string(kToken), base_url_,
                                           std::shared_ptr<const std::atomic<bool>>(stop),
                                           deadline_, std::shared_ptr<ActivityLog>()));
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

    // Answers to anyone without the token (and to other methods) close the connection, so a
    // stranger cannot hold a slot by asking again and again; the phone's keep it open.
    struct Case {
        std::string method, target;
        unsigned status;
        std::string content_type, body;
        bool keeps_open;
    };
    const Case cases[] = {
        {"GET", base, 200, "text/html; charset=utf-8", landing, true},
        {"GET", base + "manifest.json", 200, "application/json", manifest, true},
        {"GET", image_target(loop, 0), 200, "image/jpeg", gallery.images[0].bytes, true},
        {"GET", image_target(loop, 1), 200, "image/jpeg", gallery.images[1].bytes, true},
        {"GET", base + "images/" + upper_id + ".jpg", 404, kPlain, "Not found", true},
        {"GET", base + "images/" + gallery.images[0].filename, 404, kPlain, "Not found", true},
        {"GET", base.substr(0, base.size() - 1), 404, kPlain, "Not found", false},
        {"GET", base.substr(0, base.size() - 1) + "Xmanifest.json", 404, kPlain, "Not found",
         false},
        {"GET", base.substr(0, base.size() - 1) + "manifest.json", 404, kPlain, "Not found", false},
        {"GET", base + "manifest.json?v=1", 404, kPlain, "Not found", true},
        {"GET", base + "MANIFEST.JSON", 404, kPlain, "Not found", true},
        {"GET", base + "manifest%2Ejson", 404, kPlain, "Not found", true},
        {"GET", base + "./manifest.json", 404, kPlain, "Not found", true},
        {"GET", base + "?", 404, kPlain, "Not found", true},
        {"GET", base + "images/", 404, kPlain, "Not found", true},
        {"GET", "/transfer/00112233445566778899aabbccddeefe/manifest.json", 404, kPlain,
         "Not found", false},
        {"GET", "/transfer/manifest.json", 404, kPlain, "Not found", false},
        {"GET", "/transfer//manifest.json", 404, kPlain, "Not found", false},
        {"GET", "/", 404, kPlain, "Not found", false},
        {"GET", "http://127.0.0.1" + base, 404, kPlain, "Not found", false},
        {"POST", base + "manifest.json", 405, kPlain, "Method not allowed", false},
        {"PUT", base, 405, kPlain, "Method not allowed", false},
        {"DELETE", image_target(loop, 0), 405, kPlain, "Method not allowed", false},
        {"OPTIONS", "*", 405, kPlain, "Method not allowed", false},
        {"BREW", base, 405, kPlain, "Method not allowed", false},
        {"HEAD", base + "manifest.json", 405, kPlain, "", false},
        {"GET", base + "manifest.json", 200, "application/json", manifest, true},  // still going
    };
    auto connection = std::make_unique<HttpConnection>(loop.port());
    for (const Case& c : cases) {
        const std::string what = c.method + " " + c.target;
        const HttpResponse response = connection->request(c.method, c.target);
        EXPECT_EQ(response.status, c.status) << what;
        EXPECT_EQ(response.body, c.body) << what;
        EXPECT_EQ(response.keep_alive, c.keeps_open) << what;
        expect_common_headers(response, c.content_type, what);
        if (!c.keeps_open) {
            EXPECT_TRUE(connection->closed_by_server(2s)) << what;
            connection = std::make_unique<HttpConnection>(loop.port());
        }
    }
}

TEST_F(Serve, HeadGetsTheLengthOfTheRefusalButNoBody) {
    ServingLoop loop(fixture_package(gallery), 60s);
    HttpConnection connection(loop.port());
    const HttpResponse head = connection.request("HEAD", loop.base_path());
    EXPECT_EQ(head.status, 405u);
    EXPECT_EQ(head.field("Content-Length"), "18");
    // Nothing of a body follows the header before the close.
    EXPECT_EQ(connection.read_raw(1024, 2s), "");
    EXPECT_TRUE(connection.closed_by_server(1s));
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
    // The last answer before the deadline starts a receive wait that lasts past it; a GET in
    // that wait arrives after the deadline. Whether the machine keeps to the test's timing is
    // the machine's business: a round where the first GET came late, or the late one missed the
    // wait, says nothing of the loop and is played again.
    bool seen = false;
    for (int round = 0; round < 10 && !seen; ++round) {
        ServingLoop loop(fixture_package(gallery), 500ms);
        HttpConnection connection(loop.port());
        std::this_thread::sleep_until(loop.deadline() - 60ms);
        if (connection.request("GET", loop.base_path()).status != 200u) continue;
        std::this_thread::sleep_until(loop.deadline() + 10ms);
        std::optional<HttpResponse> late;
        try {
            late = connection.request("GET", loop.base_path() + "manifest.json");
        } catch (const std::exception&) {
            continue;  // the wait had ended: the listener closed without a request to answer
        }
        seen = true;
        EXPECT_EQ(late->status, 410u);
        EXPECT_EQ(late->body, "Session expired");
        EXPECT_FALSE(late->keep_alive);
        expect_common_headers(*late, kPlain, "410");
        EXPECT_TRUE(connection.closed_by_server(1s));
        EXPECT_FALSE(test::can_connect(loop.port()));
    }
    EXPECT_TRUE(seen) << "no round got a GET into the receive wait that spans the deadline";
}

TEST_F(Serve, OtherMethodsGet405AfterTheDeadlineAndTheLoopStillEnds) {
    ServingLoop loop(fixture_package(gallery), 300ms);
    // A 405 closes its connection: each POST comes on a new one, until none is accepted.
    std::size_t answered = 0;
    while (Clock::now() < loop.deadline() + 5s) {
        std::optional<HttpResponse> response;
        try {
            response = test::http_request(loop.port(), "POST", loop.base_path());
        } catch (const std::exception&) {
            break;  // refused, or closed as the loop ended
        }
        ASSERT_EQ(response->status, 405u);
        ++answered;
    }
    EXPECT_GT(answered, 0u);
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
         "GET " + base + " HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(7 * 1024, 'a') +
             "\r\n\r\n",
         200, "", false},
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
         "POST " + base + " HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n", 405},
        {"GET with a body",
         "GET " + base + "manifest.json HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n", 200},
        {"chunked POST",
         "POST " + base + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", 405},
        {"chunked GET",
         "GET " + base + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", 200},
        {"GET with gzip, then chunked",
         "GET " + base + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 200},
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
        connection.send_raw("POST " + base +
                            " HTTP/1.1\r\nHost: x\r\nContent-Length: 300000\r\n\r\n" +
                            std::string(300000, 'x'));
        const HttpResponse response = connection.read_response();
        EXPECT_EQ(response.status, 405u);
        EXPECT_EQ(response.body, "Method not allowed");
    }
    EXPECT_EQ(test::http_request(loop.port(), "GET", base).status, 200u);
}

TEST_F(Serve, RefusesRequestsWhoseFramingIsUnclearAndReadsNothingAfterThem) {
    ServingLoop loop(fixture_package(gallery), 60s);
    const std::string base = loop.base_path();
    // Behind each refused request comes a second one: it must not be answered.
    const std::string next = "GET " + base + "manifest.json HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        const char* what;
        std::string fields;
    };
    const Case cases[] = {
        {"gzip", "Host: x\r\nTransfer-Encoding: gzip\r\n"},
        {"identity", "Host: x\r\nTransfer-Encoding: identity\r\n"},
        {"chunked, then gzip", "Host: x\r\nTransfer-Encoding: chunked, gzip\r\n"},
        {"chunked twice",
         "Host: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"},
        {"an empty coding", "Host: x\r\nTransfer-Encoding: \r\n"},
        {"no Host", ""},
        {"two Hosts", "Host: x\r\nHost: y\r\n"},
    };
    for (const Case& c : cases) {
        HttpConnection connection(loop.port());
        connection.send_raw("GET " + base + " HTTP/1.1\r\n" + c.fields + "\r\n" + next);
        const HttpResponse response = connection.read_response();
        EXPECT_EQ(response.status, 400u) << c.what;
        EXPECT_EQ(response.body, "Bad request") << c.what;
        EXPECT_FALSE(response.keep_alive) << c.what;
        expect_common_headers(response, kPlain, c.what);
        EXPECT_EQ(connection.read_raw(4096, 2s).find("HTTP/"), std::string::npos) << c.what;
        EXPECT_TRUE(connection.closed_by_server(2s)) << c.what;
    }
    EXPECT_EQ(test::http_request(loop.port(), "GET", base + "manifest.json").status, 200u);
}

TEST_F(Serve, IdleConnectionsAreClosedAfterTheirTimeouts) {
    ServerLimits limits;
    limits.header_timeout = 300ms;
    limits.keep_alive_timeout = 300ms;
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

TEST_F(Serve, AHeaderTricklingInIsCutAtItsDeadline) {
    ServerLimits limits;
    limits.header_timeout = 500ms;
    ServingLoop loop(fixture_package(gallery), 60s, limits);
    HttpConnection slow(loop.port());
    const auto opened = Clock::now();
    bool closed = false;
    // One byte every 50 ms never completes the header; each byte must not renew the deadline.
    while (!closed && Clock::now() - opened < 3s) {
        try {
            slow.send_raw("a");
        } catch (const std::exception&) {
            closed = true;
        }
        closed = closed || slow.closed_by_server(50ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(Clock::now() - opened, 1500ms);
}

// A client of the test, opened from a given loopback address.
std::unique_ptr<HttpConnection> connect_from(std::uint16_t port, const std::string& source,
                                             int receive_buffer = 0) {
    test::ConnectOptions options;
    options.source = source;
    options.receive_buffer = receive_buffer;
    return std::make_unique<HttpConnection>(port, options);
}

// Opens `count` connections from `source` that say nothing.
std::vector<std::unique_ptr<HttpConnection>> silent_clients(std::uint16_t port,
                                                            const std::string& source,
                                                            std::size_t count) {
    std::vector<std::unique_ptr<HttpConnection>> clients;
    for (std::size_t i = 0; i < count; ++i)
        clients.push_back(connect_from(port, source));
    return clients;
}

TEST_F(Serve, ClientsWithoutTheTokenCannotKeepThePhoneOut) {
    struct Case {
        const char* what;
        std::string attacker, phone;
        std::function<void(std::uint16_t, std::vector<std::unique_ptr<HttpConnection>>&)> attack;
    };
    const auto silent = [](std::string source, std::size_t count) {
        return [source, count](std::uint16_t port,
                               std::vector<std::unique_ptr<HttpConnection>>& clients) {
            clients = silent_clients(port, source, count);
        };
    };
    const auto half_headers = [](std::uint16_t port,
                                 std::vector<std::unique_ptr<HttpConnection>>& clients) {
        clients = silent_clients(port, "127.0.0.3", 64);
        for (auto& client : clients)
            client->send_raw("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    };
    const auto wrong_token = [](std::uint16_t port,
                                std::vector<std::unique_ptr<HttpConnection>>& clients) {
        for (int i = 0; i < 64; ++i) {
            clients.push_back(connect_from(port, "127.0.0.3"));
            clients.back()->send_raw("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        }
        // Each is answered 404 and closed, or gave its slot to a newer one: none is kept.
        for (auto& client : clients)
            EXPECT_TRUE(client->closed_by_server(2s));
    };
    const Case cases[] = {
        {"64 silent from the phone's own address", "127.0.0.1", "127.0.0.1",
         silent("127.0.0.1", 64)},
        {"200 silent from another host", "127.0.0.3", "127.0.0.2", silent("127.0.0.3", 200)},
        {"64 headers that never end", "127.0.0.3", "127.0.0.2", half_headers},
        {"64 wrong-token requests", "127.0.0.3", "127.0.0.2", wrong_token},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServingLoop loop(fixture_package(gallery), 60s);
        std::vector<std::unique_ptr<HttpConnection>> attackers;
        c.attack(loop.port(), attackers);
        std::this_thread::sleep_for(200ms);  // the server has taken them up
        const auto before = Clock::now();
        auto phone = connect_from(loop.port(), c.phone);
        EXPECT_EQ(phone->request("GET", loop.base_path() + "manifest.json").status, 200u) << c.what;
        EXPECT_LT(Clock::now() - before, 1s) << c.what;
    }
}

TEST_F(Serve, WhenEverySlotIsTakenTheLongestIdleGivesWay) {
    ServingLoop loop(fixture_package(gallery), 60s);
    // 64 keep-alive connections from four hosts, 16 each: every slot is taken.
    std::vector<std::unique_ptr<HttpConnection>> open;
    for (int i = 0; i < 64; ++i) {
        open.push_back(connect_from(loop.port(), "127.0.0." + std::to_string(10 + i / 16)));
        ASSERT_EQ(open.back()->request("GET", loop.base_path()).status, 200u) << i;
    }
    auto newcomer = connect_from(loop.port(), "127.0.0.2");
    EXPECT_EQ(newcomer->request("GET", loop.base_path() + "manifest.json").status, 200u);
    EXPECT_TRUE(open.front()->closed_by_server(1s));
    EXPECT_EQ(open.back()->request("GET", loop.base_path()).status, 200u);
}

TEST_F(Serve, OneHostCannotTakeMoreThanItsShareOfSlots) {
    ServingLoop loop(fixture_package(gallery), 60s);
    auto other = connect_from(loop.port(), "127.0.0.4");
    ASSERT_EQ(other->request("GET", loop.base_path()).status, 200u);
    std::vector<std::unique_ptr<HttpConnection>> same;
    for (int i = 0; i < 17; ++i) {
        same.push_back(connect_from(loop.port(), "127.0.0.3"));
        ASSERT_EQ(same.back()->request("GET", loop.base_path()).status, 200u) << i;
    }
    // The 17th took the slot of the host's own longest idle, not the other host's.
    EXPECT_TRUE(same.front()->closed_by_server(1s));
    EXPECT_EQ(other->request("GET", loop.base_path()).status, 200u);
    EXPECT_EQ(same[1]->request("GET", loop.base_path()).status, 200u);
}

TEST_F(Serve, AHugeImageIsSentInPiecesAndTheSessionGoesOn) {
    ServingLoop loop(fixture_package(gallery), 60s);
    // A sparse 64 GiB file in the image's place: no allocation can hold it.
    fs::resize_file(image_file(0), std::uintmax_t{64} << 30);
    {
        HttpConnection connection(loop.port());
        connection.send_raw("GET " + image_target(loop, 0) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string start = connection.read_raw(4 << 20, 5s);
        ASSERT_GE(start.size(), std::size_t{4} << 20);
        EXPECT_TRUE(start.starts_with("HTTP/1.1 200 OK\r\n"));
        EXPECT_NE(start.find("\r\nContent-Length: 68719476736\r\n"), std::string::npos);
    }
    HttpConnection connection(loop.port());
    EXPECT_EQ(connection.request("GET", loop.base_path() + "manifest.json").status, 200u);
    EXPECT_EQ(connection.request("GET", image_target(loop, 1)).body, gallery.images[1].bytes);
}

TEST_F(Serve, AnImagesFolderSwappedForALinkLeadsNowhereElse) {
    ServingLoop loop(fixture_package(gallery), 60s);
    const std::string filename = gallery.images[0].filename;
    test::write_bytes(temp / "elsewhere" / filename, "not from the gallery");
    fs::rename(gallery.dir / "images", temp / "moved");
    fs::create_directory_symlink(temp / "elsewhere", gallery.dir / "images");
    // The folder the session opened is still the one it serves from, wherever it went.
    HttpConnection connection(loop.port());
    EXPECT_EQ(connection.request("GET", image_target(loop, 0)).body, gallery.images[0].bytes);
    fs::remove(temp / "moved" / filename);
    const HttpResponse gone = connection.request("GET", image_target(loop, 0));
    EXPECT_EQ(gone.status, 404u);
    EXPECT_EQ(gone.body, "Image unavailable");
}

// The bytes of an image large enough to be in flight for a while; a pattern, so a gap shows.
std::string large_image(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 4093) & 0xff);
    return bytes;
}

// The body of a raw response that must be complete: everything after the header.
std::string body_of(const std::string& raw) {
    const auto end = raw.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : raw.substr(end + 4);
}

TEST_F(Serve, AResponseInFlightIsFinishedWhenTheSessionEnds) {
    // More than the socket buffers hold, little enough to finish within the grace even under
    // the sanitizers.
    const std::string bytes = large_image(8u << 20);
    test::write_bytes(image_file(0), bytes);
    for (const bool expires : {false, true}) {
        const char* what = expires ? "expired" : "stopped";
        ServingLoop loop(fixture_package(gallery), expires ? 700ms : 60s);
        auto client = connect_from(loop.port(), "127.0.0.1", 64 * 1024);
        client->send_raw("GET " + image_target(loop, 0) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string raw = client->read_raw(1024, 2s);
        ASSERT_TRUE(raw.starts_with("HTTP/1.1 200 OK")) << what;
        Clock::duration took{};
        std::thread stopper;
        if (expires) {
            std::this_thread::sleep_until(loop.deadline() + 300ms);
        } else {
            stopper = std::thread([&] { took = loop.stop(); });
            std::this_thread::sleep_for(300ms);
        }
        raw += client->read_raw(bytes.size() + 4096, 3s);
        if (stopper.joinable()) stopper.join();
        EXPECT_EQ(body_of(raw).size(), bytes.size()) << what;
        EXPECT_TRUE(body_of(raw) == bytes) << what;
        EXPECT_TRUE(client->closed_by_server(1s)) << what;
        EXPECT_LT(took, 3s) << what;
        EXPECT_FALSE(test::can_connect(loop.port())) << what;
    }
}

TEST_F(Serve, AClientThatStopsReadingCannotHoldTheEndOfTheSession) {
    test::write_bytes(image_file(0), large_image(32u << 20));
    ServerLimits limits;
    limits.finish_grace = 500ms;
    ServingLoop loop(fixture_package(gallery), 60s, limits);
    auto client = connect_from(loop.port(), "127.0.0.1", 64 * 1024);
    client->send_raw("GET " + image_target(loop, 0) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(client->has_data_within(2s));
    std::this_thread::sleep_for(100ms);
    const auto took = loop.stop();
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 500ms + 700ms);
}

TEST_F(Serve, TheWriteLimitCountsFromTheLastProgress) {
    const std::string bytes = large_image(16u << 20);
    test::write_bytes(image_file(0), bytes);
    ServerLimits limits;
    limits.write_timeout = 2s;
    ServingLoop loop(fixture_package(gallery), 60s, limits);
    {
        // Slow but steady: the whole response takes well past the limit.
        auto client = connect_from(loop.port(), "127.0.0.1", 64 * 1024);
        client->send_raw("GET " + image_target(loop, 0) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto started = Clock::now();
        std::string raw = client->read_raw(1024, 2s);
        const std::size_t total = raw.find("\r\n\r\n") + 4 + bytes.size();
        while (raw.size() < total) {
            std::this_thread::sleep_for(100ms);
            const std::string more =
                client->read_raw(std::min<std::size_t>(512 * 1024, total - raw.size()), 2s);
            if (more.empty()) break;
            raw += more;
        }
        EXPECT_GT(Clock::now() - started, 2500ms);
        EXPECT_EQ(body_of(raw).size(), bytes.size());
        EXPECT_TRUE(body_of(raw) == bytes);
    }
    {
        // No progress at all: given up after the limit.
        auto client = connect_from(loop.port(), "127.0.0.1", 64 * 1024);
        client->send_raw("GET " + image_target(loop, 0) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        std::this_thread::sleep_for(4s);
        const std::string raw = client->read_raw(bytes.size() + 4096, 2s);
        EXPECT_LT(body_of(raw).size(), bytes.size());
    }
    EXPECT_EQ(test::http_request(loop.port(), "GET", loop.base_path()).status, 200u);
}

}  // namespace
}  // namespace zorv::transfer
