// The one-line HTML page at a session's base path, for a phone that opens the URL in a browser.
#pragma once

#include <string>
#include <string_view>

namespace zorv::transfer {

// The deep link goes into the href unescaped: a form-encoded link holds no '"', '<' or '&'.
std::string landing_page(std::string_view deep_link);

}  // namespace zorv::transfer
