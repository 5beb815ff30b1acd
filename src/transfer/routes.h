// What a session answers to one request: status, content type and body, by the session's routes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "transfer/image_file.h"
#include "transfer/package.h"

namespace zorv::transfer {

// What a request asked for under the session's token, for counting what the phone took.
enum class Asked : std::uint8_t {
    Nothing,   // not a phone's request: no token, another method, after the deadline
    OldCode,   // a path under another session's token: answered as any stranger is
    Other,     // the landing page, or a path that is not served
    Manifest,  // the manifest, answered
    Image,     // an image, answered with its file
};

struct Answer {
    unsigned status;
    std::string_view content_type;
    std::string_view body;             // a fixed text or the session's own: outlives the answer
    std::optional<OpenImage> image{};  // the body instead of `body`, read as it is sent
    bool ends_session = false;         // the 410 after the deadline: the loop ends once it is sent
    // Not an answer to the phone (no token, wrong method, unreadable request): the connection
    // is closed after it, so a stranger cannot hold a slot by asking again and again.
    bool closes = false;
    Asked asked = Asked::Nothing;
    std::size_t image_index = 0;  // for Asked::Image: which of the gallery's images
};

class Routes {
  public:
    Routes(Package package, std::string_view token, std::string_view deep_link);

    // `target` is the raw request target, compared byte for byte.
    Answer answer(bool is_get, std::string_view target, bool expired) const;

    // For requests the server cannot parse; not routed.
    static Answer bad_request();
    static Answer header_too_large();

    std::size_t image_count() const { return images_.size(); }

  private:
    struct ServedImage {
        std::filesystem::path file;  // canonical, inside the images folder
        std::size_t index;           // from 0 to image_count() - 1
    };

    // `rest`: the target after the base path.
    Answer answer_phone(std::string_view rest) const;

    std::string manifest_json_;
    std::unordered_map<std::string, ServedImage> images_;  // by download path
    std::shared_ptr<const UniqueFd> images_folder_;
    std::string base_path_;  // "/transfer/<token>/"
    std::string landing_page_;
};

}  // namespace zorv::transfer
