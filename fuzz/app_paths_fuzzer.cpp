// libFuzzer target: what other programs hand the app. The first byte picks the input class:
//   even: the bytes as a second start's hand-over message. It never crashes; a message that
//         parses re-encodes to one that parses to the same paths, no longer than the input's.
//   odd:  the bytes as a URL from a drop or the system. A path it names is absolute and has no
//         NUL; that path, and the bytes taken as a path, come back unchanged through the page.
//
//   build/fuzz/fuzz/app_paths_fuzzer -max_len=4096 fuzz/corpus/app_paths
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "app/one_instance/hand_over.h"
#include "app/page_link/page_path.h"
#include "fuzz/as_text.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void through_the_page(const std::filesystem::path& path) {
    const auto back = zorv::app::path_from_page(zorv::app::path_for_page(path));
    require(back.has_value() && back->native() == path.native());
}

void hand_over(std::string_view bytes) {
    const auto parsed = zorv::app::parse_hand_over(bytes);
    const auto* message = std::get_if<zorv::app::HandOverMessage>(&parsed);
    if (message == nullptr) return;
    require(message->size <= bytes.size());
    const auto again = zorv::app::encode_hand_over(message->request);
    require(again.has_value());
    const auto reparsed = zorv::app::parse_hand_over(*again);
    const auto* same = std::get_if<zorv::app::HandOverMessage>(&reparsed);
    require(same != nullptr && same->request == message->request && same->size == again->size());
}

void url(std::string_view bytes) {
    if (const auto path = zorv::app::local_file_url_path(bytes)) {
        require(path->is_absolute() && path->native().find('\0') == std::string::npos);
        through_the_page(*path);
    }
    if (!bytes.empty() && bytes.front() == '/' && bytes.find('\0') == std::string_view::npos)
        through_the_page(std::filesystem::path(std::string(bytes)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes = zorv::fuzz::as_text(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        hand_over(bytes);
    } else {
        url(bytes);
    }
    return 0;
}
