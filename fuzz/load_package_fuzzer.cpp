// libFuzzer target: hostile "manifest.json" files through the transfer session's package check.
// The gallery holds images/a.jpg and images/b.jpg, a subfolder, a hidden file and links that
// lead inside, outside and back up. Inputs starting with kStructured build a well-formed
// manifest whose file names and ids come from the input, so the path checks are reached
// without the fuzzer having to learn JSON first; any other input is the manifest as is.
// Whatever is accepted must only ever name regular files directly inside images/.
//
//   build/fuzz/fuzz/load_package_fuzzer -max_len=16384 -timeout=10 fuzz/corpus/load_package
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "common/uuid.h"
#include "fuzz/as_text.h"
#include "fuzz/scratch_dir.h"
#include "transfer/package.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kStructured = 0x01;

// A gallery folder laid out once per process; only manifest.json changes between inputs.
class Gallery {
  public:
    Gallery() {
        const fs::path images = dir() / "images";
        fs::create_directories(images / "sub");
        scratch_.write("gallery/images/a.jpg", "\xFF\xD8\xFF\xD9");
        scratch_.write("gallery/images/b.jpg", "\xFF\xD8\xFF\xD9");
        scratch_.write("gallery/images/.hidden.jpg", "\xFF\xD8\xFF\xD9");
        scratch_.write("gallery/images/sub/c.jpg", "\xFF\xD8\xFF\xD9");
        scratch_.write("outside.jpg", "\xFF\xD8\xFF\xD9");
        fs::create_symlink("a.jpg", images / "inside-link.jpg");
        fs::create_symlink("../manifest.json", images / "up-link.jpg");
        fs::create_symlink(scratch_.path() / "outside.jpg", images / "out-link.jpg");
        fs::create_symlink("missing.jpg", images / "dangling.jpg");
        images_ = fs::canonical(images);
    }

    fs::path dir() const { return scratch_.path() / "gallery"; }
    const fs::path& images() const { return images_; }
    void set_manifest(std::string_view bytes) const {
        scratch_.write("gallery/manifest.json", bytes);
    }

  private:
    zorv::fuzz::ScratchDir scratch_;
    fs::path images_;
};

// JSON string literal of raw bytes: quotes, backslashes and control bytes escaped, everything
// else (invalid UTF-8 too) left as it is, as a careless writer would.
std::string json_string(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + '"';
}

// Names and ids the fuzzer picks by index, to combine known-good entries with hostile ones.
constexpr std::array<std::string_view, 16> kNames{"a.jpg",
                                                  "b.jpg",
                                                  "inside-link.jpg",
                                                  "up-link.jpg",
                                                  "out-link.jpg",
                                                  "dangling.jpg",
                                                  ".hidden.jpg",
                                                  "sub",
                                                  "sub/c.jpg",
                                                  "../manifest.json",
                                                  "/",
                                                  "a.jpg/",
                                                  "./a.jpg",
                                                  "..",
                                                  "",
                                                  "/etc/passwd"};
constexpr std::array<std::string_view, 4> kIds{
    "67e55044-10b1-426f-9247-bb680e5fe0c8", "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
    "urn:uuid:0c5b2444-70a0-4932-980d-b4dc0d3f2d4f", "0c5b244470a04932980db4dc0d3f2d4f"};

struct Built {
    std::string manifest;
    bool must_load;  // only good names and distinct ids: refusing it would be a fault
};

std::string pick(FuzzedDataProvider& input, auto& table) {
    if (input.ConsumeBool()) return std::string(input.PickValueInArray(table));
    return input.ConsumeRandomLengthString(300);
}

Built build_manifest(FuzzedDataProvider& input) {
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 4);
    std::string images;
    std::set<std::string> ids;
    bool must_load = true;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = pick(input, kNames);
        const std::string id = pick(input, kIds);
        // The same UUID in another spelling is still a duplicate.
        const auto uuid = zorv::parse_uuid(id);
        must_load = must_load && (name == "a.jpg" || name == "b.jpg") && uuid &&
                    ids.insert(zorv::to_hyphenated(*uuid)).second;
        if (!images.empty()) images += ',';
        images += "{\"id\":" + json_string(id) + ",\"originalFilename\":" + json_string(name) +
                  ",\"filename\":" + json_string(name) + ",\"orderIndex\":" + std::to_string(i) +
                  ",\"width\":1000,\"height\":750,\"decision\":\"undecided\"}";
    }
    const std::string title = input.ConsumeRandomLengthString(64);
    must_load = must_load && zorv::is_valid_utf8(title);  // the JSON reader refuses anything else
    return {"{\"version\":1,\"galleryId\":\"0c5b2444-70a0-4932-980d-b4dc0d3f2d4f\",\"title\":" +
                json_string(title) + ",\"imageCount\":" + std::to_string(count) + ",\"images\":[" +
                images + "]}",
            must_load};
}

// What an accepted package must look like.
void check_package(const zorv::transfer::Package& package, const fs::path& images) {
    const auto served = nlohmann::json::parse(package.manifest_json);  // throws: a fault
    const auto& entries = served.at("images");
    if (entries.size() != package.image_files.size()) std::abort();
    for (const auto& entry : entries) {
        const std::string& path = entry.at("downloadPath").get_ref<const std::string&>();
        if (path.size() != 7 + 36 + 4 || !path.starts_with("images/") || !path.ends_with(".jpg")) {
            std::abort();
        }
        if (!zorv::parse_uuid(std::string_view(path).substr(7, 36))) std::abort();
        const auto file = package.image_files.find(path);
        if (file == package.image_files.end()) std::abort();
        if (file->second.parent_path() != images || !fs::is_regular_file(file->second)) {
            std::abort();
        }
        const std::string name = file->second.filename().string();
        if (name.starts_with('.')) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Gallery gallery;
    bool must_load = false;
    if (size > 0 && data[0] == kStructured) {
        FuzzedDataProvider input(data + 1, size - 1);
        const Built built = build_manifest(input);
        gallery.set_manifest(built.manifest);
        must_load = built.must_load;
    } else {
        gallery.set_manifest(zorv::fuzz::as_text(data, size));
    }

    const auto package = zorv::transfer::load_package(gallery.dir());
    if (!package) {
        if (must_load || package.error().empty()) std::abort();
        if (!zorv::is_valid_utf8(package.error())) std::abort();
        return 0;
    }
    check_package(*package, gallery.images());
    return 0;
}
