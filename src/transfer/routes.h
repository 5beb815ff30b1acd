// What a session answers to one request: status, content type and body, by the session's routes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "transfer/image_file.h"
#include "transfer/package.h"

namespace zorv::transfer {

struct Answer {
    unsigned status;
    std::string_view content_type;
    std::string_view body;             // a fixed text or the session's own: outlives the answer
    std::optional<OpenImage> image{};  // the body instead of `body`, read as it is sent
    bool ends_session = false;         // the 410 after the deadline: the loop ends once it is sent
    // Not an answer to the phone (no token, wrong method, unreadable request): the connection
    // is closed after it, so a stranger cannot hold a slot by asking again and again.
    bool closes = false;
};

class Routes {
  public:
    Routes(Package package, std::string_view token, std::string_view deep_link);

    // `target` is the raw request target, compared byte for byte.
    Answer answer(bool is_get, std::string_view target, bool expired) const;

    // For requests the server cannot parse; not routed.
    static Answer bad_request();
    static Answer header_too_large();

  private:
    Package package_;
    std::string base_path_;  // "/transfer/<token>/"
    std::string landing_page_;
};

}  // namespace zorv::transfer
