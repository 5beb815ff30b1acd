#include "app/page_link/page_path.h"

#include <dirent.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "common/utf8.h"

namespace zorv::app {
namespace {

constexpr std::string_view kFileScheme = "file:";

// `lower` in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() < lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
    }
    return true;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && starts_with_ignoring_case(text, lower);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decoded(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return bytes;
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The entries of `folder` whose names, read as UTF-8 the lossy way, are `text`.
std::vector<std::string> entries_reading_as(const std::filesystem::path& folder,
                                            const std::string& text) {
    std::vector<std::string> found;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) return found;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != ".." && lossy_utf8(name) == text) found.emplace_back(name);
    }
    return found;
}

bool stays_unescaped(unsigned char c) {
    return std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string path_for_page(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    if (is_valid_utf8(bytes)) return bytes;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const unsigned char c : bytes) {
        if (stays_unescaped(c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

Result<std::filesystem::path> find_path_by_text(const std::string& text) {
    const std::filesystem::path as_written(text);
    if (text.find(kReplacementCharacter) == std::string::npos) return as_written;
    std::filesystem::path found = as_written.root_path();
    for (const auto& component : as_written.relative_path()) {
        const std::string name = component.native();
        if (name.find(kReplacementCharacter) == std::string::npos) {
            found /= component;
            continue;
        }
        const std::vector<std::string> candidates = entries_reading_as(found, name);
        if (candidates.empty()) return as_written;
        if (candidates.size() > 1) {
            return fail("Several items in " + lossy_utf8(found.native()) + " are named \"" + name +
                        "\" as far as ZORV Helper can read, so it cannot tell which one " +
                        "you chose. Drop it on the window instead, or rename it.");
        }
        found /= candidates.front();
    }
    return found;
}

bool has_file_scheme(std::string_view text) {
    return starts_with_ignoring_case(text, kFileScheme);
}

Result<std::filesystem::path> path_from_page(std::string_view text) {
    if (!has_file_scheme(text)) {
        return std::filesystem::path(std::string(text));
    }
    auto path = local_file_url_path(text);
    if (!path) return fail("Only files and folders on this computer can be prepared.");
    return *path;
}

std::optional<std::filesystem::path> local_file_url_path(std::string_view url) {
    if (!has_file_scheme(url)) return std::nullopt;
    std::string_view rest = url.substr(kFileScheme.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t path_start = rest.find('/');
        if (path_start == std::string_view::npos) return std::nullopt;
        const std::string_view host = rest.substr(0, path_start);
        if (!host.empty() && !equals_ignoring_case(host, "localhost")) return std::nullopt;
        rest.remove_prefix(path_start);
    }
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    auto bytes = percent_decoded(rest);
    if (!bytes || bytes->find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(std::move(*bytes));
}

}  // namespace zorv::app
