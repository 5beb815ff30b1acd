// Whether a request's framing is one this server can answer without guessing where the next
// request begins.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace zorv::transfer {

// `version` as 10 or 11; `host_fields` the number of Host fields; `transfer_codings` the values
// of every Transfer-Encoding field in order. False means 400 and close: an HTTP/1.1 request
// without a Host or any request with two, and any transfer coding but a final "chunked".
bool framing_acceptable(unsigned version, std::size_t host_fields,
                        const std::vector<std::string_view>& transfer_codings);

}  // namespace zorv::transfer
