// libFuzzer target: arbitrary text through the UUID parser. A parsed UUID printed hyphenated
// or simple must parse back to the same value; the printed forms are lowercase and of fixed
// length; a refusal comes with a message in UTF-8, whatever bytes it quotes.
//
//   build/fuzz/fuzz/uuid_parse_fuzzer -max_len=128 fuzz/corpus/uuid_parse
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/utf8.h"
#include "common/uuid.h"
#include "fuzz/as_text.h"

namespace {

bool lowercase_hex_except_hyphens(const std::string& text) {
    for (const char c : text) {
        if (c != '-' && !std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) {
            return false;
        }
    }
    return true;
}

void round_trip(const zorv::Uuid& uuid) {
    const std::string hyphenated = zorv::to_hyphenated(uuid);
    const std::string simple = zorv::to_simple(uuid);
    if (hyphenated.size() != 36 || simple.size() != 32) std::abort();
    if (!lowercase_hex_except_hyphens(hyphenated) || !lowercase_hex_except_hyphens(simple)) {
        std::abort();
    }
    for (const std::string& text :
         {hyphenated, simple, "{" + hyphenated + "}", "urn:uuid:" + hyphenated}) {
        const auto again = zorv::parse_uuid(text);
        if (!again || *again != uuid) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = zorv::fuzz::as_text(data, size);
    const auto parsed = zorv::parse_uuid(text);
    if (!parsed) {
        if (parsed.error().empty() || !zorv::is_valid_utf8(parsed.error())) std::abort();
    } else {
        round_trip(*parsed);
    }
    // The first 16 bytes as a UUID value, whatever they are: printing and parsing back is exact.
    if (size >= 16) {
        zorv::Uuid raw;
        for (std::size_t i = 0; i < 16; ++i)
            raw.bytes[i] = data[i];
        round_trip(raw);
    }
    return 0;
}
