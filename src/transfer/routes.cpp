#include "transfer/routes.h"

#include "transfer/image_file.h"
#include "transfer/landing_page.h"

namespace zorv::transfer {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=UTF-8";

Answer plain(unsigned status, std::string_view body) {
    return {status, kPlainText, body};
}

Answer plain_then_close(unsigned status, std::string_view body) {
    Answer answer = plain(status, body);
    answer.closes = true;
    return answer;
}

// Whether `target` begins with `prefix`, in time that does not depend on where they differ:
// the prefix holds the token, the session's only access control.
bool starts_with_constant_time(std::string_view target, std::string_view prefix) {
    if (target.size() < prefix.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        difference |= static_cast<unsigned char>(target[i] ^ prefix[i]);
    }
    return difference == 0;
}

// Whether `target` is a path under "/transfer/<token>/" for a token as sessions make them (32
// lowercase hex digits): a code of an earlier session. Looks at the target alone, never at this
// session's token.
bool under_a_token(std::string_view target) {
    constexpr std::string_view kTransfer = "/transfer/";
    constexpr std::size_t kTokenLength = 32;
    if (!target.starts_with(kTransfer)) return false;
    const std::string_view rest = target.substr(kTransfer.size());
    if (rest.size() <= kTokenLength || rest[kTokenLength] != '/') return false;
    for (std::size_t i = 0; i < kTokenLength; ++i) {
        const char c = rest[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

Routes::Routes(Package package, std::string_view token, std::string_view deep_link)
    : manifest_json_(std::move(package.manifest_json)),
      images_folder_(std::move(package.images_folder)),
      base_path_("/transfer/" + std::string(token) + "/"),
      landing_page_(landing_page(deep_link)) {
    images_.reserve(package.image_files.size());
    for (auto& [download_path, file] : package.image_files) {
        const std::size_t index = images_.size();
        images_.emplace(download_path, ServedImage{std::move(file), index});
    }
}

Answer Routes::answer(bool is_get, std::string_view target, bool expired) const {
    if (!is_get) return plain_then_close(405, "Method not allowed");
    if (expired) {
        Answer answer = plain_then_close(410, "Session expired");
        answer.ends_session = true;
        return answer;
    }
    if (!starts_with_constant_time(target, base_path_)) {
        Answer answer = plain_then_close(404, "Not found");
        if (under_a_token(target)) answer.asked = Asked::OldCode;
        return answer;
    }

    const std::string_view rest = target.substr(base_path_.size());
    Answer answer = answer_phone(rest);
    if (answer.asked == Asked::Nothing) answer.asked = Asked::Other;
    return answer;
}

Answer Routes::answer_phone(std::string_view rest) const {
    if (rest.empty()) return {200, "text/html; charset=utf-8", landing_page_};
    if (rest == "manifest.json") {
        Answer answer{200, "application/json", manifest_json_};
        answer.asked = Asked::Manifest;
        return answer;
    }
    const auto image = images_.find(std::string(rest));
    if (image == images_.end()) return plain(404, "Not found");
    auto file = open_served_image(*images_folder_, image->second.file.filename().string());
    if (!file) return plain(404, "Image unavailable");
    Answer answer{200, "image/jpeg", {}};
    answer.image.emplace(std::move(*file));
    answer.asked = Asked::Image;
    answer.image_index = image->second.index;
    return answer;
}

Answer Routes::bad_request() {
    return plain_then_close(400, "Bad request");
}

Answer Routes::header_too_large() {
    return plain_then_close(431, "Request header fields too large");
}

}  // namespace zorv::transfer
