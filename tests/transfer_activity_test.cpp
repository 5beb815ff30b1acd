// What a session counts of the phones' downloads, seen through its ActivityLog, with real
// clients on loopback addresses talking to the real serving loop.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "support/gallery_fixture.h"
#include "support/http_client.h"
#include "support/read_trap.h"
#include "support/temp_dir.h"
#include "transfer/activity.h"
#include "transfer/start_session.h"
#include "transfer/transfer.h"

namespace zorv::transfer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::HttpConnection;

StartOptions loopback(std::shared_ptr<ActivityLog> activity, std::chrono::seconds lifetime = 60s) {
    return {[] { return Result<Ipv4Address>({127, 0, 0, 1}); }, lifetime, std::move(activity)};
}

// Takes snapshots until `done` holds or `limit` has passed; the last one.
TransferActivity wait_for(const ActivityLog& log,
                          const std::function<bool(const TransferActivity&)>& done,
                          std::chrono::milliseconds limit = 5s) {
    const auto end = Clock::now() + limit;
    TransferActivity activity = log.snapshot();
    while (!done(activity) && Clock::now() < end) {
        std::this_thread::sleep_for(2ms);
        activity = log.snapshot();
    }
    return activity;
}

// The bytes of a file larger than the fixture's, in a pattern.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 4093) & 0xff);
    return bytes;
}

class Activity : public ::testing::Test {
  protected:
    void SetUp() override { start_with(log); }

    void start_with(const std::shared_ptr<ActivityLog>& activity,
                    std::chrono::seconds lifetime = 60s, const ServerLimits& limits = {}) {
        auto started = start_session(gallery.dir, state, loopback(activity, lifetime), limits);
        ASSERT_TRUE(started) << started.error();
        const test::UrlParts url = test::split_url(started->base_url);
        port = url.port;
        base = url.target;
    }

    // A client from `source`, a loopback address that stands for one phone.
    std::unique_ptr<HttpConnection> client(const std::string& source, int receive_buffer = 0) {
        test::ConnectOptions options;
        options.source = source;
        options.receive_buffer = receive_buffer;
        return std::make_unique<HttpConnection>(port, options);
    }

    std::string image(std::size_t index) const {
        return base + "images/" + gallery.images[index].id + ".jpg";
    }

    std::filesystem::path image_file(std::size_t index) const {
        return gallery.dir / "images" / gallery.images[index].filename;
    }

    void write_image(std::size_t index, std::string bytes) {
        test::write_bytes(image_file(index), bytes);
        gallery.images[index].bytes = std::move(bytes);
    }

    // Once a request answered on a connection of its own has come back, the server has
    // finished with everything it was handling before (one thread serves them all).
    TransferActivity settled() {
        EXPECT_EQ(client("127.0.0.9")->request("GET", "/").status, 404u);
        return log->snapshot();
    }

    test::TempDir temp;
    test::FixtureGallery gallery = test::write_fixture_gallery(temp / "gallery", 3);
    std::shared_ptr<ActivityLog> log = std::make_shared<ActivityLog>();
    TransferState state;  // destroyed first: stops the server before the files go
    std::uint16_t port = 0;
    std::string base;
};

// Each phone's next request on a connection carries its acknowledgement of the responses
// before it, so once that request is answered the counts before it are settled.
TEST_F(Activity, CountsEachWholeImageOncePerPhone) {
    auto first = client("127.0.0.2");
    EXPECT_EQ(first->request("GET", base + "manifest.json").status, 200u);
    for (const std::size_t index : {0, 0, 1}) {
        EXPECT_EQ(first->request("GET", image(index)).body, gallery.images[index].bytes);
    }
    auto second = client("127.0.0.3");
    EXPECT_EQ(second->request("GET", image(1)).body, gallery.images[1].bytes);
    EXPECT_EQ(first->request("GET", base + "manifest.json").status, 200u);
    EXPECT_EQ(second->request("GET", base).status, 200u);

    const TransferActivity activity = log->snapshot();
    EXPECT_EQ(activity.image_count, 3u);
    EXPECT_EQ(activity.address, (Ipv4Address{127, 0, 0, 1}));
    EXPECT_EQ(activity.port, port);
    EXPECT_TRUE(activity.reached);
    EXPECT_FALSE(activity.ended);
    ASSERT_EQ(activity.phones.size(), 2u);
    EXPECT_EQ(activity.phones[0].address, (Ipv4Address{127, 0, 0, 2}));
    EXPECT_TRUE(activity.phones[0].connected);
    EXPECT_EQ(activity.phones[0].images_received, 2u);
    EXPECT_EQ(activity.phones[1].address, (Ipv4Address{127, 0, 0, 3}));
    EXPECT_FALSE(activity.phones[1].connected);  // it never asked for the manifest
    EXPECT_EQ(activity.phones[1].images_received, 1u);
}

TEST_F(Activity, AnImageCutOffInTheMiddleCountsNothing) {
    // More than the socket buffers on both sides hold.
    write_image(0, pattern(8u << 20));
    {
        auto cut = client("127.0.0.2", 64 * 1024);
        cut->send_raw("GET " + image(0) + " HTTP/1.1\r\nHost: p\r\n\r\n");
        EXPECT_GE(cut->read_raw(256 * 1024, 5s).size(), 256u * 1024);
    }  // closed with most of the image unread
    auto again = client("127.0.0.2");
    EXPECT_EQ(again->request("GET", image(1)).body, gallery.images[1].bytes);
    EXPECT_EQ(again->request("GET", base + "manifest.json").status, 200u);

    const TransferActivity activity = log->snapshot();
    ASSERT_EQ(activity.phones.size(), 1u);
    EXPECT_EQ(activity.phones[0].images_received, 1u);
}

TEST_F(Activity, AnImageWrittenOutButNotYetTakenCountsOnlyOnceTaken) {
    // Fits the server's send buffer whole, but not the phone's tiny receive window, so the
    // server has written it all while the phone has acknowledged only a part.
    write_image(0, pattern(6000));
    auto slow = client("127.0.0.2", 1);
    slow->send_raw("GET " + image(0) + " HTTP/1.1\r\nHost: p\r\n\r\n");
    ASSERT_TRUE(slow->has_data_within(5s));
    // Another phone answered after it: the loop has gone past that write.
    EXPECT_EQ(client("127.0.0.3")->request("GET", base).status, 200u);
    TransferActivity activity = log->snapshot();
    ASSERT_EQ(activity.phones.size(), 2u);
    EXPECT_EQ(activity.phones[0].images_received, 0u);

    EXPECT_EQ(slow->read_response().body, gallery.images[0].bytes);
    // Nothing more is asked on that connection: the count comes from the server looking again.
    activity = wait_for(*log, [](const auto& a) { return a.phones[0].images_received == 1; });
    EXPECT_EQ(activity.phones[0].images_received, 1u);
}

// A phone that asks for an image again on a second connection while the first answer is still
// on its way (a retry) has still received one image once both arrive.
TEST_F(Activity, OneImageTakenOnTwoConnectionsAtOnceCountsOnce) {
    write_image(0, pattern(6000));
    auto slow = client("127.0.0.2", 1);
    slow->send_raw("GET " + image(0) + " HTTP/1.1\r\nHost: p\r\n\r\n");
    ASSERT_TRUE(slow->has_data_within(5s));
    auto retry = client("127.0.0.2");
    EXPECT_EQ(retry->request("GET", image(0)).body, gallery.images[0].bytes);
    EXPECT_EQ(retry->request("GET", base + "manifest.json").status, 200u);
    TransferActivity activity = log->snapshot();
    ASSERT_EQ(activity.phones.size(), 1u);
    EXPECT_EQ(activity.phones[0].images_received, 1u);

    EXPECT_EQ(slow->read_response().body, gallery.images[0].bytes);
    EXPECT_EQ(slow->request("GET", base + "manifest.json").status, 200u);
    activity = log->snapshot();
    EXPECT_EQ(activity.phones[0].images_received, 1u);
}

// Only a request under "/transfer/" shows that a phone got through the network: port scanners,
// stray browsers and clients that connect and send nothing do not.
TEST_F(Activity, StrangersCountNothingAndOnlyATransferPathShowsTheServerIsReached) {
    {
        test::HttpConnection silent(port);  // connects and closes, like a port scan
    }
    struct Case {
        const char* what;
        std::string request;
        unsigned status;
    };
    const std::string old_token = "/transfer/00112233445566778899aabbccddeeff/";
    const Case strangers[] = {
        {"a browser", "GET / HTTP/1.1", 404},
        {"its icon", "GET /favicon.ico HTTP/1.1", 404},
        {"no token", "GET /transfer/ HTTP/1.1", 404},
        {"not a token", "GET /transfer/manifest.json HTTP/1.1", 404},
        {"another method under an old code", "POST " + old_token + "manifest.json", 405},
        {"HEAD of an image", "HEAD " + image(0), 405},
        {"another method", "POST " + base + "manifest.json", 405},
        {"garbage", "\x01\x02 nonsense", 400},
    };
    for (const Case& c : strangers) {
        auto stranger = client("127.0.0.3");
        const bool has_version = std::string_view(c.request).ends_with("HTTP/1.1");
        stranger->send_raw(c.request + (has_version ? "" : " HTTP/1.1") + "\r\nHost: p\r\n\r\n");
        EXPECT_EQ(stranger->read_response(c.request.starts_with("HEAD")).status, c.status)
            << c.what;
    }
    TransferActivity activity = settled();
    EXPECT_FALSE(activity.reached);
    EXPECT_FALSE(activity.reached_with_old_code);
    EXPECT_TRUE(activity.phones.empty());

    // A code of an earlier session: answered exactly as a stranger is, but the network works.
    const test::HttpResponse stranger = client("127.0.0.3")->request("GET", "/manifest.json");
    for (const std::string path : {"manifest.json", "", "images/x.jpg"}) {
        auto old = client("127.0.0.4");
        const test::HttpResponse answer = old->request("GET", old_token + path);
        EXPECT_EQ(answer.status, 404u) << path;
        EXPECT_EQ(answer.fields, stranger.fields) << path;
        EXPECT_EQ(answer.body, "Not found") << path;
        EXPECT_TRUE(old->closed_by_server(2s)) << path;
    }
    activity = log->snapshot();
    EXPECT_TRUE(activity.reached);
    EXPECT_TRUE(activity.reached_with_old_code);
    EXPECT_TRUE(activity.phones.empty());

    // Under the token, the landing page and a path that is not served: the phone is seen
    // asking, but it has neither the manifest nor an image.
    auto visitor = client("127.0.0.4");
    EXPECT_EQ(visitor->request("GET", base).status, 200u);
    const auto before = Clock::now();
    EXPECT_EQ(visitor->request("GET", base + "images/nothing.jpg").status, 404u);
    activity = log->snapshot();
    ASSERT_EQ(activity.phones.size(), 1u);
    EXPECT_EQ(activity.phones[0].address, (Ipv4Address{127, 0, 0, 4}));
    EXPECT_FALSE(activity.phones[0].connected);
    EXPECT_EQ(activity.phones[0].images_received, 0u);
    EXPECT_GE(activity.phones[0].last_progress, before);
}

TEST_F(Activity, TheCurrentCodeAloneShowsTheServerIsReached) {
    EXPECT_EQ(client("127.0.0.2")->request("GET", base).status, 200u);
    const TransferActivity activity = log->snapshot();
    EXPECT_TRUE(activity.reached);
    EXPECT_FALSE(activity.reached_with_old_code);
}

// A phone on a weak link takes one large image for longer than the keep-alive wait, asking
// for nothing meanwhile: it makes progress all along, and its connection stays open for its
// next request once the image is in.
TEST_F(Activity, APhoneSlowlyTakingAnImageMakesProgressAndKeepsItsConnection) {
    // Fits the server's send buffer whole: the server has written it all at once.
    write_image(0, pattern(48 * 1024));
    ServerLimits limits;
    limits.keep_alive_timeout = 1s;
    auto slow_log = std::make_shared<ActivityLog>();
    start_with(slow_log, 60s, limits);

    auto phone = client("127.0.0.2", 2048);
    EXPECT_EQ(phone->request("GET", base + "manifest.json").status, 200u);
    phone->send_raw("GET " + image(0) + " HTTP/1.1\r\nHost: p\r\n\r\n");
    const auto asked = Clock::now();
    // At 16 KB a second: three seconds, three keep-alive waits.
    constexpr std::size_t kRate = 16 * 1024;
    std::string raw = phone->read_slowly(1024, kRate);
    const std::size_t header_end = raw.find("\r\n\r\n");
    ASSERT_NE(header_end, std::string::npos);
    const std::size_t total = header_end + 4 + gallery.images[0].bytes.size();
    raw += phone->read_slowly(total - raw.size(), kRate);
    const TransferActivity taking = slow_log->snapshot();
    ASSERT_EQ(taking.phones.size(), 1u);
    EXPECT_GE(taking.phones[0].last_progress - asked, 2s);
    EXPECT_TRUE(raw.ends_with(gallery.images[0].bytes));

    // The same connection takes the next request, and the image counts.
    EXPECT_EQ(phone->request("GET", base + "manifest.json").status, 200u);
    EXPECT_EQ(slow_log->snapshot().phones[0].images_received, 1u);
}

// What a phone's system acknowledged counts, unless the connection then ends in a reset
// before the phone asked for anything after it: then the phone did not take it.
TEST_F(Activity, AResetBeforeAskingForMoreTakesBackWhatItsSystemAcknowledged) {
    const auto count = [&](std::size_t phone) {
        const TransferActivity activity = log->snapshot();
        return activity.phones.size() > phone ? activity.phones[phone].images_received : 0;
    };
    const auto request_of = [&](std::size_t index) {
        return "GET " + image(index) + " HTTP/1.1\r\nHost: p\r\n\r\n";
    };

    // Asks for the next image before the first has come, and reads neither.
    auto greedy = client("127.0.0.2");
    EXPECT_EQ(greedy->request("GET", base + "manifest.json").status, 200u);
    const std::string next = request_of(1);
    greedy->send_raw(request_of(0) + next.substr(0, next.size() - 2));
    ASSERT_EQ(wait_for(*log, [&](const auto&) { return count(0) == 1; }).phones.size(), 1u);
    greedy->send_raw(next.substr(next.size() - 2));
    EXPECT_EQ(wait_for(*log, [&](const auto&) { return count(0) == 2; }).phones[0].images_received,
              2u);

    // Reads one image, asks for the next, reads it too.
    auto reader = client("127.0.0.3");
    EXPECT_EQ(reader->request("GET", image(0)).body, gallery.images[0].bytes);
    ASSERT_EQ(wait_for(*log, [&](const auto&) { return count(1) == 1; }).phones.size(), 2u);
    EXPECT_EQ(reader->request("GET", image(1)).body, gallery.images[1].bytes);
    EXPECT_EQ(wait_for(*log, [&](const auto&) { return count(1) == 2; }).phones[1].images_received,
              2u);

    // Reads every image and closes in order.
    auto orderly = client("127.0.0.4");
    for (std::size_t index = 0; index < 3; ++index)
        EXPECT_EQ(orderly->request("GET", image(index)).body, gallery.images[index].bytes);
    EXPECT_EQ(wait_for(*log, [&](const auto&) { return count(2) == 3; }).phones[2].images_received,
              3u);

    greedy->reset();
    reader->reset();
    orderly->finish_sending();
    EXPECT_TRUE(orderly->closed_by_server(5s));
    wait_for(*log, [&](const auto&) { return count(0) < 2 && count(1) < 2; });
    const TransferActivity activity = settled();
    ASSERT_EQ(activity.phones.size(), 3u);
    EXPECT_EQ(activity.phones[0].images_received, 0u) << "read nothing";
    EXPECT_EQ(activity.phones[1].images_received, 1u) << "asked for more after the first";
    EXPECT_EQ(activity.phones[2].images_received, 3u) << "closed in order";
}

// The image file shrinks while it is being sent: the response breaks off on this side, and the
// image never counts, however much of it the phone's system acknowledged.
TEST_F(Activity, AnImageThatFailsOnThisSideNeverCounts) {
    // Four pieces of the server's; the second piece's read finds the file cut short.
    write_image(0, pattern(1u << 20));
    std::mutex mutex;
    std::condition_variable changed;
    bool first_piece_in = false;
    test::ReadTrap trap(image_file(0), 2, [&] {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 5s, [&] { return first_piece_in; });
        std::filesystem::resize_file(image_file(0), 256 * 1024);
    });
    if (!trap.ok()) GTEST_SKIP() << trap.error();

    auto phone = client("127.0.0.2");
    EXPECT_EQ(phone->request("GET", base + "manifest.json").status, 200u);
    phone->send_raw("GET " + image(0) + " HTTP/1.1\r\nHost: p\r\n\r\n");
    std::string raw = phone->read_raw(1024, 5s);
    const std::size_t first_piece = raw.find("\r\n\r\n") + 4 + 256 * 1024;
    raw += phone->read_raw(first_piece - raw.size(), 5s);
    ASSERT_EQ(raw.size(), first_piece);
    // Its system has every byte written so far: only this side's failure keeps it from counting.
    phone->acknowledge_now();
    {
        std::lock_guard lock(mutex);
        first_piece_in = true;
    }
    changed.notify_all();
    EXPECT_TRUE(phone->closed_by_server(5s));
    EXPECT_TRUE(trap.fired());

    const TransferActivity activity = settled();
    ASSERT_EQ(activity.phones.size(), 1u);
    EXPECT_TRUE(activity.phones[0].connected);
    EXPECT_EQ(activity.phones[0].images_received, 0u);
}

TEST_F(Activity, FollowsNoMorePhonesThanTheLogHolds) {
    const std::size_t clients = ActivityLog::kMaxPhones + 1;
    for (std::size_t i = 0; i < clients; ++i) {
        const std::string source = "127.0.2." + std::to_string(i + 1);
        EXPECT_EQ(client(source)->request("GET", base).status, 200u) << source;
    }
    const TransferActivity activity = log->snapshot();
    ASSERT_EQ(activity.phones.size(), ActivityLog::kMaxPhones);
    for (std::size_t i = 0; i < activity.phones.size(); ++i) {
        EXPECT_EQ(activity.phones[i].address,
                  (Ipv4Address{127, 0, 2, static_cast<std::uint8_t>(i + 1)}));
    }
}

TEST_F(Activity, EndsWhenTheSessionIsReplacedOrExpires) {
    EXPECT_FALSE(log->snapshot().ended);
    const std::uint16_t first_port = port;

    auto replacing = std::make_shared<ActivityLog>();
    start_with(replacing, 1s);
    // The replaced server is joined before start returns.
    EXPECT_TRUE(log->snapshot().ended);
    EXPECT_FALSE(replacing->snapshot().ended);
    EXPECT_EQ(replacing->snapshot().port, port);

    EXPECT_TRUE(wait_for(*replacing, [](const auto& a) { return a.ended; }).ended);

    // A log is one session's: given again, it stays as that session left it.
    start_with(log);
    EXPECT_EQ(log->snapshot().port, first_port);
    EXPECT_EQ(client("127.0.0.2")->request("GET", base).status, 200u);
    EXPECT_TRUE(log->snapshot().phones.empty());
}

}  // namespace
}  // namespace zorv::transfer
