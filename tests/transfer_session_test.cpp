/*
 * Exercises local gallery transfer end to end: a test writes a small gallery to a temporary
 * directory, starts a session on the loopback address and talks to it over real HTTP. The
 * TransferState passed to each start owns the running server, so its scope decides how long the
 * session lives, and a second start on the same state replaces the first. Most tests go through
 * start_session, which reveals the base URL and deep link; those using the public start must
 * recover the URL from the QR code. Expiry tests wait in real time, so their sleeps leave margins
 * around the lifetime.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/gallery_fixture.h"
#include "support/http_client.h"
#include "support/qr_reader.h"
#include "support/temp_dir.h"
#include "transfer/lan_ip.h"
#include "transfer/landing_page.h"
#include "transfer/start_session.h"
#include "transfer/transfer.h"

namespace zorv::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpResponse;

constexpr const char* kNoWifi = kNoAddressMessage;

// Injecting the address keeps the tests independent of the machine's network, and the short
// default lifetime can be overridden to watch a session expire.
StartOptions loopback(std::chrono::seconds lifetime = 60s) {
    return {[] { return Result<std::array<std::uint8_t, 4>>({127, 0, 0, 1}); }, lifetime, nullptr};
}

// The process's threads, where the system lists them (Linux); 0 elsewhere.
std::size_t thread_count() {
#ifdef __linux__
    // A default-constructed directory_iterator is the end iterator, so the distance is the number
    // of entries, one per live thread at this moment.
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
#else
    return 0;
#endif
}

class Start : public ::testing::Test {
  protected:
    // Must be declared before gallery, whose initializer writes into this directory; members are
    // initialized in declaration order.
    test::TempDir temp;
    test::FixtureGallery gallery = test::write_fixture_gallery(temp / "gallery", 2);

    // Throws on failure because ASSERT macros need a void function; GoogleTest reports the
    // exception as a failure of the running test. The server stays with state, so dropping the
    // returned value does not stop it.
    StartedSession start_ok(TransferState& state, const StartOptions& options = loopback()) {
        auto started = start_session(gallery.dir, state, options);
        if (!started) throw std::runtime_error(started.error());
        return std::move(*started);
    }
};

HttpResponse get(const std::string& url) {
    const auto parts = test::split_url(url);
    return test::http_request(parts.port, "GET", parts.target);
}

TEST_F(Start, ServesTheGalleryBehindATokenAndReturnsTheQrCode) {
    TransferState state;
    const auto started = start_ok(state);

    const auto parts = test::split_url(started.base_url);
    EXPECT_EQ(parts.host, "127.0.0.1");
    EXPECT_NE(parts.port, 0);
    // "/transfer/" is 10 characters long, so the token is the 32 characters from index 10,
    // followed by the closing slash.
    const std::string token = parts.target.substr(10, 32);
    EXPECT_EQ(parts.target, "/transfer/" + token + "/");
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // In a UUID written without hyphens, the version digit follows the first 8 + 4 digits, which
    // puts it at index 12.
    EXPECT_EQ(token[12], '4');  // version 4

    EXPECT_EQ(started.info.expires_in_seconds, 60u);
    // Decode before measuring: the next check reads qr.png from the directory passed here.
    EXPECT_EQ(test::decode_qr_svg(started.info.qr_svg, temp.path()), started.deep_link);
    EXPECT_GE(test::png_size(temp / "qr.png").first, 240u);
    EXPECT_EQ(test::pairing_link_url(started.deep_link), started.base_url);

    const HttpResponse landing = get(started.base_url);
    EXPECT_EQ(landing.status, 200u);
    EXPECT_EQ(landing.body, landing_page(started.deep_link));
    EXPECT_EQ(get(started.base_url + "manifest.json").status, 200u);
    for (const auto& image : gallery.images) {
        EXPECT_EQ(get(started.base_url + "images/" + image.id + ".jpg").body, image.bytes);
    }
}

TEST_F(Start, TokensDifferBetweenSessions) {
    TransferState state;
    const auto first = start_ok(state);
    const auto second = start_ok(state);
    // The last 33 characters are the 32-digit token and its slash. Comparing whole URLs would
    // prove nothing, since differing ports alone would make them unequal.
    EXPECT_NE(first.base_url.substr(first.base_url.size() - 33),
              second.base_url.substr(second.base_url.size() - 33));
}

TEST_F(Start, PublicStartReturnsAnHourAndTheLinkInTheQrCode) {
    TransferState state;
    // Only the address is given, so the lifetime keeps its default, reported below as 3600
    // seconds.
    const auto info = start(gallery.dir, state, {loopback().address});
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->expires_in_seconds, 3600u);
    const std::string json = to_json(*info);
    EXPECT_TRUE(json.starts_with(R"({"qrSvg":"<?xml)")) << json.substr(0, 40);
    EXPECT_TRUE(json.ends_with(R"(</svg>","expiresInSeconds":3600})"));
    // The code is all there is to find the session: scan it and fetch.
    const std::string base_url =
        test::pairing_link_url(test::decode_qr_svg(info->qr_svg, temp.path()));
    EXPECT_EQ(get(base_url + "manifest.json").status, 200u);
}

TEST_F(Start, ServesTheManifestAsItWasWhenTheSessionStarted) {
    TransferState state;
    const auto started = start_ok(state);
    const std::string served = get(started.base_url + "manifest.json").body;
    test::write_bytes(gallery.dir / "manifest.json", R"({"images":[]})");
    EXPECT_EQ(get(started.base_url + "manifest.json").body, served);
    // Without this, two identical error or empty bodies would satisfy the comparison above.
    EXPECT_NE(served.find(gallery.images[1].id), std::string::npos);
}

TEST_F(Start, ANewSessionReplacesTheOldOne) {
    TransferState state;
    const auto first = start_ok(state);
    const auto first_port = test::split_url(first.base_url).port;
    const auto second = start_ok(state);
    EXPECT_FALSE(test::can_connect(first_port));
    EXPECT_EQ(get(second.base_url + "manifest.json").status, 200u);
    // The old token means nothing to the new server.
    const auto second_parts = test::split_url(second.base_url);
    EXPECT_EQ(
        test::http_request(second_parts.port, "GET", test::split_url(first.base_url).target).status,
        404u);
}

TEST_F(Start, AFailedStartLeavesTheEarlierSessionServing) {
    TransferState state;
    const auto running = start_ok(state);
    // Taken while the first session runs, so the baseline already includes its thread and a failed
    // start must add none.
    const std::size_t threads = thread_count();

    struct Case {
        const char* what;
        fs::path gallery;
        StartOptions options;
        std::string message;
    };
    const Case cases[] = {
        {"no usable address",
         gallery.dir,
         {[] { return Result<std::array<std::uint8_t, 4>>(fail(kNoWifi)); }, 60s},
         kNoWifi},
        {"an address this machine does not have",
         gallery.dir,
         {[] {
              return Result<std::array<std::uint8_t, 4>>({192, 0, 2, 1});
          },
          60s},
         "Cannot start local transfer: Cannot assign requested address (os error 99)"},
        {"a broken gallery", temp / "missing", loopback(),
         "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        const auto failed = start(c.gallery, state, c.options);
        ASSERT_FALSE(failed) << c.what;
        EXPECT_EQ(failed.error(), c.message) << c.what;
        EXPECT_EQ(thread_count(), threads) << c.what << ": no thread left behind";
        EXPECT_EQ(get(running.base_url + "manifest.json").status, 200u) << c.what;
    }
}

TEST_F(Start, DestroyingTheStateStopsTheServer) {
    {
        // Sanitizer runtimes add helper threads of their own once threads exist.
        TransferState warm_up;
        start_ok(warm_up);
    }
    std::uint16_t port = 0;
    const std::size_t threads = thread_count();
    {
        TransferState state;
        // The returned session is a temporary that is gone after this statement, so the connection
        // below shows that state alone keeps the server up.
        port = test::split_url(start_ok(state).base_url).port;
        ASSERT_TRUE(test::can_connect(port));
        if (threads != 0) EXPECT_EQ(thread_count(), threads + 1);  // counted on Linux only
    }
    EXPECT_FALSE(test::can_connect(port));
    // Where threads cannot be listed, both sides are 0 and this passes without checking anything.
    EXPECT_EQ(thread_count(), threads);
}

TEST_F(Start, ServesUntilShortlyBeforeItsLifetimeEnds) {
    TransferState state;
    // Read before starting, so at 1800ms the session has used at most 1.8 of its 2 seconds,
    // however slow the start was. The 2500ms check then leaves up to half a second for shutdown.
    const auto started_at = std::chrono::steady_clock::now();
    const auto started = start_ok(state, loopback(2s));
    std::this_thread::sleep_until(started_at + 1800ms);
    EXPECT_EQ(get(started.base_url + "manifest.json").status, 200u);
    std::this_thread::sleep_until(started_at + 2500ms);
    EXPECT_FALSE(test::can_connect(test::split_url(started.base_url).port));
}

TEST_F(Start, WithoutAnInjectedLifetimeASessionOutlivesAFewSeconds) {
    TransferState state;
    const auto info = start(gallery.dir, state, {loopback().address});
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->expires_in_seconds, 3600u);
    const std::string base_url =
        test::pairing_link_url(test::decode_qr_svg(info->qr_svg, temp.path()));
    std::this_thread::sleep_for(4200ms);
    EXPECT_EQ(get(base_url + "manifest.json").status, 200u);
}

TEST_F(Start, AnExpiredSessionStaysHeldUntilReplaced) {
    TransferState state;
    const auto expired = start_ok(state, loopback(1s));
    std::this_thread::sleep_for(1s + 300ms);
    EXPECT_FALSE(test::can_connect(test::split_url(expired.base_url).port));
    const auto next = start_ok(state);  // joins the finished thread at once
    EXPECT_EQ(get(next.base_url).status, 200u);
}

TEST_F(Start, ConcurrentStartsLeaveExactlyOneSessionServing) {
    TransferState state;
    std::vector<std::string> urls[2];
    std::thread starters[2];
    for (int t = 0; t < 2; ++t) {
        // t is captured by value because the loop changes it while the threads run. Each thread
        // appends only to its own list, so urls needs no lock.
        starters[t] = std::thread([&, t] {
            for (int i = 0; i < 3; ++i) {
                auto started = start_session(gallery.dir, state, loopback());
                if (started) urls[t].push_back(started->base_url);
            }
        });
    }
    for (auto& starter : starters)
        starter.join();
    // Two threads with three starts each: every start must succeed even when they race on one
    // state.
    ASSERT_EQ(urls[0].size() + urls[1].size(), 6u);
    int serving = 0;
    for (const auto& list : urls) {
        // Each true result adds 1, so the sum counts the URLs whose port still accepts
        // connections; the five replaced sessions must add nothing.
        for (const auto& url : list)
            serving += test::can_connect(test::split_url(url).port);
    }
    EXPECT_EQ(serving, 1);
}

}  // namespace
}  // namespace zorv::transfer
