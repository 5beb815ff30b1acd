// libFuzzer target: arbitrary bytes as everything a client sends on one connection, through the
// session's own parser settings, framing check and routes (no socket), over a gallery of two
// images. Each input is answered as if the session were live and as if it had expired.
// The contract checked:
//   - the status is one the server uses (200, 400, 404, 405, 410, 431), with its fixed body;
//   - 200 only for "GET <target> HTTP/1.x" at the very start of the input, <target> exactly one
//     of the session's routes under /transfer/<token>/, and with at most one Host field;
//   - an answer that closes the connection never keeps it alive;
//   - the answer to a head does not depend on the bytes that follow it;
//   - no exception escapes (libFuzzer reports one as a crash).
//
//   build/fuzz/fuzz/http_request_fuzzer -max_len=16384 -timeout=10 fuzz/corpus/http_request
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/as_text.h"
#include "fuzz/scratch_dir.h"
#include "transfer/landing_page.h"
#include "transfer/package.h"
#include "transfer/pairing_link.h"
#include "transfer/request_answer.h"
#include "transfer/server.h"

namespace {

using zorv::transfer::Answer;
using zorv::transfer::ParsedAnswer;
using zorv::transfer::RequestAnswer;

constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";
constexpr std::string_view kBasePath = "/transfer/00112233445566778899aabbccddeeff/";
constexpr std::string_view kBaseUrl =
    "http://127.0.0.1:8080/transfer/00112233445566778899aabbccddeeff/";
constexpr std::array<std::string_view, 2> kIds{"67e55044-10b1-426f-9247-bb680e5fe0c8",
                                               "0c5b2444-70a0-4932-980d-b4dc0d3f2d4f"};
constexpr std::array<std::string_view, 2> kImageBytes{"\xFF\xD8\xFF\xD9",
                                                      "\xFF\xD8\xFF\xE0\x00\x02\xFF\xD9"};

// A two-image gallery and the routes over it, made once per process.
class Session {
  public:
    Session() {
        std::filesystem::create_directories(scratch_.path() / "gallery" / "images");
        std::string images;
        for (std::size_t i = 0; i < kIds.size(); ++i) {
            const std::string name = "IMG_" + std::to_string(i) + ".jpg";
            scratch_.write("gallery/images/" + name, kImageBytes[i]);
            if (!images.empty()) images += ',';
            images += "{\"id\":\"" + std::string(kIds[i]) + "\",\"filename\":\"" + name + "\"}";
        }
        scratch_.write("gallery/manifest.json", "{\"version\":1,\"images\":[" + images + "]}");
        auto package = zorv::transfer::load_package(scratch_.path() / "gallery");
        if (!package) std::abort();
        manifest_ = package->manifest_json;
        landing_ = zorv::transfer::landing_page(zorv::transfer::pairing_link(kBaseUrl));
        routes_.emplace(std::move(*package), kToken, zorv::transfer::pairing_link(kBaseUrl));
    }

    const zorv::transfer::Routes& routes() const { return *routes_; }
    const std::string& manifest() const { return manifest_; }
    const std::string& landing() const { return landing_; }

  private:
    zorv::fuzz::ScratchDir scratch_;
    std::string manifest_;
    std::string landing_;
    std::optional<zorv::transfer::Routes> routes_;
};

const std::size_t kMaxHeaderBytes = zorv::transfer::ServerLimits{}.max_header_bytes;

void check(bool condition) {
    if (!condition) std::abort();
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

// Read from the raw bytes, independently of the parser: the target of a request line
// "GET <target> HTTP/1.0|1 CRLF" at the start of the input, or nothing.
std::optional<std::string_view> plain_get_target(std::string_view input, unsigned& minor) {
    const auto line_end = input.find("\r\n");
    if (line_end == std::string_view::npos || !input.starts_with("GET ")) return std::nullopt;
    const std::string_view line = input.substr(4, line_end - 4);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view version = line.substr(space + 1);
    if (version != "HTTP/1.0" && version != "HTTP/1.1") return std::nullopt;
    minor = version.back() == '1' ? 1 : 0;
    return line.substr(0, space);
}

// Header lines named Host, in the head that ends at the first empty line.
std::size_t host_lines(std::string_view input) {
    const auto head_end = input.find("\r\n\r\n");
    std::string_view head = input.substr(0, head_end);
    std::size_t hosts = 0;
    for (auto at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n")) {
        head.remove_prefix(at + 2);
        hosts += starts_with_nocase(head, "host:") ? 1 : 0;
    }
    return hosts;
}

// What a 200 is allowed to carry for `target`; false when the target is no route.
bool expected_ok_body(const Session& session, std::string_view target, const Answer& answer) {
    if (!target.starts_with(kBasePath)) return false;
    const std::string_view rest = target.substr(kBasePath.size());
    if (rest.empty()) return !answer.image && answer.body == session.landing();
    if (rest == "manifest.json") return !answer.image && answer.body == session.manifest();
    for (std::size_t i = 0; i < kIds.size(); ++i) {
        if (rest == "images/" + std::string(kIds[i]) + ".jpg") {
            struct stat info {};
            return answer.image && ::fstat(answer.image->fd.get(), &info) == 0 &&
                   answer.image->size == kImageBytes[i].size() &&
                   static_cast<std::uint64_t>(info.st_size) == kImageBytes[i].size();
        }
    }
    return false;
}

std::string_view fixed_body(unsigned status) {
    switch (status) {
        case 400:
            return "Bad request";
        case 404:
            return "Not found";
        case 405:
            return "Method not allowed";
        case 410:
            return "Session expired";
        case 431:
            return "Request header fields too large";
        default:
            return {};
    }
}

void check_answer(const Session& session, std::string_view input, const RequestAnswer& given,
                  bool expired) {
    const Answer& answer = given.answer;
    if (answer.status == 200) {
        unsigned minor = 0;
        const auto target = plain_get_target(input, minor);
        check(!expired && target.has_value());
        check(expected_ok_body(session, *target, answer));
        check(given.version == 10 + minor && !given.head_only);
        const std::size_t hosts = host_lines(input);
        check(minor == 1 ? hosts == 1 : hosts <= 1);
    } else {
        const std::string_view body = fixed_body(answer.status);
        check(!body.empty() && !answer.image && answer.body == body);
        check(answer.status != 410 || expired);
        check(answer.ends_session == (answer.status == 410));
    }
    check(!(answer.closes || answer.ends_session || given.unread_input) || !given.keep_alive);
}

bool same(const std::optional<RequestAnswer>& a, const std::optional<RequestAnswer>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->answer.status == b->answer.status && a->answer.body == b->answer.body &&
           a->answer.image.has_value() == b->answer.image.has_value() &&
           (!a->answer.image || a->answer.image->size == b->answer.image->size) &&
           a->answer.closes == b->answer.closes && a->version == b->version &&
           a->keep_alive == b->keep_alive && a->head_only == b->head_only &&
           a->unread_input == b->unread_input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Session session;
    const std::string_view input = zorv::fuzz::as_text(data, size);
    for (const bool expired : {false, true}) {
        const ParsedAnswer parsed =
            zorv::transfer::answer_bytes(input, session.routes(), expired, kMaxHeaderBytes);
        if (parsed.answer) check_answer(session, input, *parsed.answer, expired);
        if (parsed.head_bytes == 0) continue;

        // The same head followed by nothing, by another request, or by other bytes.
        check(parsed.answer.has_value() && parsed.head_bytes <= input.size());
        const std::string head(input.substr(0, parsed.head_bytes));
        const std::string followers[] = {
            "", std::string("GET ") + std::string(kBasePath) + " HTTP/1.1\r\nHost: x\r\n\r\n",
            std::string(input.substr(parsed.head_bytes)) + std::string("\r\n\r\n\0\xff", 6)};
        for (const std::string& follower : followers) {
            const ParsedAnswer again = zorv::transfer::answer_bytes(
                head + follower, session.routes(), expired, kMaxHeaderBytes);
            check(again.head_bytes == parsed.head_bytes && same(again.answer, parsed.answer));
        }
    }
    return 0;
}
