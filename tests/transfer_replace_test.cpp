// A session replaced while phones are in the middle of large downloads from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "support/gallery_fixture.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "transfer/start_session.h"
#include "transfer/transfer.h"

namespace zorv::transfer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// More than the server's socket can hold (the system's send buffer grows to 4 MiB), so the
// slowest phones are still being written to when the old session stops.
constexpr std::size_t kImageBytes = 8 * 1024 * 1024;
constexpr std::size_t kPiece = 16 * 1024;
// Longer than any pause of a server that is still sending.
constexpr std::chrono::milliseconds kStall{5000};

StartOptions loopback() {
    return {[] { return Result<std::array<std::uint8_t, 4>>({127, 0, 0, 1}); }, 600s, nullptr};
}

// Each image made a few megabytes of its own noise, so a download takes seconds for a slow
// reader and any misplaced byte shows.
void enlarge_images(test::FixtureGallery& gallery) {
    std::mt19937_64 random(42);
    for (auto& image : gallery.images) {
        std::string bytes = image.bytes;
        while (bytes.size() < kImageBytes) {
            const std::uint64_t value = random();
            bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
        }
        test::write_bytes(gallery.dir / "images" / image.filename, bytes);
        image.bytes = std::move(bytes);
    }
}

struct Download {
    // NoAnswer: closed before a whole response head came, which the phone sees as a failure.
    enum class End { Complete, CutShort, NoAnswer, Stalled, Malformed };
    End end;
    std::size_t body_bytes = 0;
    bool bytes_match = false;  // what arrived equals the file's bytes up to there
    Clock::time_point began, ended;
};

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// One GET read `kPiece` at a time with `pause` between pieces, as a phone with a slow link.
Download slow_get(test::HttpConnection& connection, const std::string& target,
                  const std::string& expected, std::chrono::milliseconds pause) {
    Download download{Download::End::Malformed};
    download.began = Clock::now();
    connection.send_raw("GET " + target + " HTTP/1.1\r\nHost: phone\r\n\r\n");
    std::string received;
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    for (;;) {
        const std::size_t want = head_end == std::string::npos
                                     ? kPiece
                                     : std::min(kPiece, head_end + length - received.size());
        if (want == 0) break;
        const auto before = Clock::now();
        const std::string piece = connection.read_raw(want, kStall);
        received += piece;
        if (head_end == std::string::npos) {
            const auto end = received.find("\r\n\r\n");
            if (end != std::string::npos) {
                head_end = end + 4;
                const std::string head = lowercase(received.substr(0, head_end));
                const auto field = head.find("\r\ncontent-length:");
                // Without a length a cut body could pass for a whole one.
                if (!head.starts_with("http/1.1 200 ") || field == std::string::npos ||
                    head.find("\r\ntransfer-encoding:") != std::string::npos) {
                    break;
                }
                length = std::stoull(head.substr(field + 17));
                continue;
            }
        }
        if (piece.size() < want) {
            download.end = Clock::now() - before >= kStall ? Download::End::Stalled
                           : head_end == std::string::npos ? Download::End::NoAnswer
                                                           : Download::End::CutShort;
            break;
        }
        std::this_thread::sleep_for(pause);
    }
    download.ended = Clock::now();
    download.bytes_match = head_end == std::string::npos;  // no body, nothing wrong in it
    if (head_end != std::string::npos && head_end <= received.size()) {
        const std::string_view body = std::string_view(received).substr(head_end);
        download.body_bytes = body.size();
        download.bytes_match = std::string_view(expected).substr(0, body.size()) == body &&
                               body.size() <= expected.size() && length == expected.size();
        if (body.size() == length && download.end == Download::End::Malformed) {
            download.end = Download::End::Complete;
        }
    }
    return download;
}

TEST(SessionReplacement, DownloadsInFlightEndWholeOrVisiblyCutAndTheNewSessionServes) {
    test::TempDir temp;
    test::FixtureGallery gallery = test::write_fixture_gallery(temp / "gallery", 3);
    enlarge_images(gallery);

    TransferState state;
    auto first = start_session(gallery.dir, state, loopback());
    ASSERT_TRUE(first) << first.error();
    const auto old = test::split_url(first->base_url);

    // Phones of different speeds, each downloading every image again and again on one
    // connection (a new one when the server closes it) until connecting is refused.
    std::mutex mutex;
    std::vector<Download> downloads;
    std::atomic<bool> done = false;
    std::vector<std::thread> phones;
    for (int phone = 0; phone < 6; ++phone) {
        phones.emplace_back([&, phone] {
            const auto pause = std::chrono::milliseconds(1 + 5 * phone);
            for (std::size_t next = static_cast<std::size_t>(phone); !done.load();) {
                std::optional<test::HttpConnection> connection;
                try {
                    connection.emplace(old.port, test::ConnectOptions{.receive_buffer = 8192});
                } catch (const std::runtime_error&) {
                    return;  // refused: the old listener is gone
                }
                for (;;) {
                    const auto& image = gallery.images[next++ % gallery.images.size()];
                    Download download;
                    try {
                        download = slow_get(*connection, old.target + "images/" + image.id + ".jpg",
                                            image.bytes, pause);
                    } catch (const std::runtime_error&) {
                        break;  // the request could not be sent: the server had closed
                    }
                    const bool complete = download.end == Download::End::Complete;
                    std::lock_guard lock(mutex);
                    downloads.push_back(download);
                    if (!complete || done.load()) break;
                }
            }
        });
    }

    std::this_thread::sleep_for(1500ms);
    const auto replacing = Clock::now();
    auto second = start_session(gallery.dir, state, loopback());
    const auto replaced = Clock::now();
    ASSERT_TRUE(second) << second.error();
    done = true;
    for (auto& phone : phones)
        phone.join();

    // The old thread is joined inside start: its wait, then the grace for responses in flight.
    EXPECT_LT(replaced - replacing, 5s);
    EXPECT_FALSE(test::can_connect(old.port));

    std::size_t in_flight = 0, complete = 0, cut = 0;
    for (const Download& download : downloads) {
        EXPECT_TRUE(download.end == Download::End::Complete ||
                    download.end == Download::End::CutShort ||
                    download.end == Download::End::NoAnswer)
            << "a download "
            << (download.end == Download::End::Stalled ? "stalled" : "was malformed") << " after "
            << download.body_bytes << " bytes";
        EXPECT_TRUE(download.bytes_match) << "wrong bytes in a body of " << download.body_bytes;
        in_flight += download.began < replacing && download.ended > replacing;
        complete += download.end == Download::End::Complete;
        cut += download.end == Download::End::CutShort;
    }
    EXPECT_GT(in_flight, 0u) << "no download was under way when the session was replaced";
    EXPECT_GT(complete, 0u);
    EXPECT_GT(cut, 0u) << "no response was still being written when the grace ran out";
    RecordProperty("downloads_complete", static_cast<int>(complete));
    RecordProperty("downloads_cut", static_cast<int>(cut));
    RecordProperty(
        "replace_ms",
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(replaced - replacing).count()));

    const auto fresh = test::split_url(second->base_url);
    for (const auto& image : gallery.images) {
        const auto response =
            test::http_request(fresh.port, "GET", fresh.target + "images/" + image.id + ".jpg");
        EXPECT_EQ(response.status, 200u);
        EXPECT_TRUE(response.body == image.bytes) << "the new session served other bytes";
    }
}

}  // namespace
}  // namespace zorv::transfer
