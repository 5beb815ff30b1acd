#include "transfer/request_check.h"

#include <strings.h>

namespace zorv::transfer {
namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool is_chunked(std::string_view coding) {
    return coding.size() == 7 && ::strncasecmp(coding.data(), "chunked", 7) == 0;
}

}  // namespace

bool framing_acceptable(unsigned version, std::size_t host_fields,
                        const std::vector<std::string_view>& transfer_codings) {
    if (host_fields > 1 || (version >= 11 && host_fields == 0)) return false;
    if (transfer_codings.empty()) return true;
    // Every field's list, joined in order; empty list elements do not count.
    std::size_t codings = 0, chunked = 0;
    bool last_chunked = false;
    for (std::string_view field : transfer_codings) {
        while (true) {
            const auto comma = field.find(',');
            const std::string_view coding = trim(field.substr(0, comma));
            if (!coding.empty()) {
                ++codings;
                last_chunked = is_chunked(coding);
                chunked += last_chunked ? 1 : 0;
            }
            if (comma == std::string_view::npos) break;
            field.remove_prefix(comma + 1);
        }
    }
    // Only "chunked" says where the body ends; applied twice it is malformed.
    return codings > 0 && last_chunked && chunked == 1;
}

}  // namespace zorv::transfer
