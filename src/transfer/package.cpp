#include "transfer/package.h"

#include <nlohmann/json.hpp>

#include <string_view>
#include <system_error>

#include "common/file_io.h"
#include "common/os_error.h"
#include "common/utf8.h"
#include "common/uuid.h"
#include "transfer/image_file.h"

namespace zorv::transfer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The JSON writer recurses once per nesting level; a hostile manifest of a few hundred
// kilobytes of brackets would overflow the stack. No real manifest comes near this.
constexpr std::size_t kMaxNesting = 128;

Result<fs::path> resolve(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::canonical(path, error);
    if (error) return fail(os_error_text(error));
    return result;
}

// Where the nesting first goes deeper than kMaxNesting, as the JSON reader words positions.
Result<Unit> check_nesting(std::string_view text) {
    std::size_t depth = 0, line = 1, column = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
        }
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) {
                return fail("nesting deeper than " + std::to_string(kMaxNesting) +
                            " levels at line " + std::to_string(line) + ", column " +
                            std::to_string(column));
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return Unit{};
}

// nlohmann prefixes its messages with "[json.exception.<kind>.<id>] "; the rest is the text a
// person can read.
std::string reader_description(const json::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with("[json.exception.")) {
        const auto end = text.find("] ");
        if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    // The reader quotes the bytes it last read as they are; a message is UTF-8 text.
    return lossy_utf8(text);
}

Result<json> parse_manifest(const std::string& bytes) {
    if (auto nesting = check_nesting(bytes); !nesting) return fail(nesting.error());
    try {
        return json::parse(bytes);
    } catch (const json::exception& error) {
        return fail(reader_description(error));
    }
}

// The filename read as a relative path must be one component: "a.jpg" or "a.jpg/", but not
// "a/b.jpg". A lone "/" is one (root) component; it passes here and is refused as a path.
bool is_one_component(std::string_view name) {
    std::size_t components = name.starts_with('/') ? 1 : 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (!part.empty() && part != ".") ++components;
        start = end + 1;
    }
    return components == 1;
}

// The image's filename if it is a usable one: a string that is one path component and does
// not begin with a dot.
const std::string* valid_filename(const json& image) {
    if (!image.is_object()) return nullptr;
    const auto found = image.find("filename");
    if (found == image.end() || !found->is_string()) return nullptr;
    const std::string& name = found->get_ref<const std::string&>();
    // A NUL would silently cut the path short at the system call.
    if (name.find('\0') != std::string::npos) return nullptr;
    if (!is_one_component(name) || name.starts_with('.')) return nullptr;
    return &name;
}

struct CheckedImage {
    std::string download_path;
    fs::path file;
};

Result<CheckedImage> check_image(const json& image, const fs::path& images_dir) {
    const std::string* filename = valid_filename(image);
    if (filename == nullptr) return fail("Invalid image filename.");
    const auto id = image.find("id");
    if (id == image.end() || !id->is_string()) return fail("Invalid image ID.");
    auto uuid = parse_uuid(id->get_ref<const std::string&>());
    if (!uuid) return fail(uuid.error());

    auto file = resolve(images_dir / *filename);
    if (!file) return fail(file.error());
    std::error_code error;
    if (file->parent_path() != images_dir || !fs::is_regular_file(*file, error)) {
        return fail("Invalid prepared image path.");
    }
    return CheckedImage{"images/" + to_hyphenated(*uuid) + ".jpg", std::move(*file)};
}

}  // namespace

Result<Package> load_package(const fs::path& gallery_dir) {
    auto gallery = resolve(gallery_dir);
    if (!gallery) return fail(gallery.error());

    auto manifest_path = resolve(*gallery / "manifest.json");
    if (!manifest_path) return fail(manifest_path.error());
    if (manifest_path->parent_path() != *gallery) return fail("Invalid manifest path.");

    auto bytes = read_file(*manifest_path);
    if (!bytes) return fail(bytes.error());
    auto manifest = parse_manifest(*bytes);
    if (!manifest) return fail(manifest.error());
    if (!manifest->is_object()) return fail("Invalid gallery manifest.");
    const auto images = manifest->find("images");
    if (images == manifest->end() || !images->is_array()) {
        return fail("Invalid gallery manifest.");
    }

    auto images_dir = resolve(*gallery / "images");
    if (!images_dir) return fail(images_dir.error());
    if (images_dir->parent_path() != *gallery) return fail("Invalid images folder.");
    auto images_folder = open_images_folder(*images_dir);
    if (!images_folder) return fail(images_folder.error());

    Package package;
    package.images_folder = std::make_shared<const UniqueFd>(std::move(*images_folder));
    package.image_files.reserve(images->size());
    for (json& image : *images) {
        auto checked = check_image(image, *images_dir);
        if (!checked) return fail(checked.error());
        if (!package.image_files.emplace(checked->download_path, std::move(checked->file)).second) {
            return fail("Duplicate image IDs.");
        }
        image["downloadPath"] = checked->download_path;
    }

    try {
        // nlohmann's json keeps object members in a std::map: byte order of the names.
        package.manifest_json = manifest->dump();
    } catch (const json::exception& error) {
        return fail(reader_description(error));
    }
    return package;
}

}  // namespace zorv::transfer
