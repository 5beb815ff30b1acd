// The deep link the phone app opens: "zorvr://import?url=" + the session base URL, form-encoded.
#pragma once

#include <string>
#include <string_view>

namespace zorv::transfer {

// application/x-www-form-urlencoded bytes as the WHATWG URL standard writes them: ASCII letters,
// digits and "*-._" stay, a space becomes "+", every other byte "%XX" (uppercase hex).
std::string form_urlencode(std::string_view bytes);

std::string pairing_link(std::string_view base_url);

}  // namespace zorv::transfer
