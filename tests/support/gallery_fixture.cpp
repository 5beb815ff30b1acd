#include "support/gallery_fixture.h"

#include <stdexcept>

#include "common/uuid.h"
#include "prep/manifest.h"
#include "support/jpeg_fixture.h"
#include "support/temp_dir.h"

namespace zorv::test {

FixtureGallery write_fixture_gallery(const std::filesystem::path& dir, std::size_t count) {
    FixtureGallery gallery{dir, {}};
    manifest::Manifest manifest{1, to_hyphenated(*new_uuid_v4()), "Fixture gallery", count, {}};
    for (std::size_t i = 0; i < count; ++i) {
        JpegFixture fixture;
        fixture.width = 24 + static_cast<std::uint32_t>(i);
        fixture.height = 16;
        FixtureImage image{to_hyphenated(*new_uuid_v4()),
                           "IMG_" + std::to_string(1000 + i) + ".jpg", make_jpeg(fixture)};
        write_bytes(dir / "images" / image.filename, image.bytes);
        manifest.images.push_back({image.id, image.filename, image.filename, i, fixture.width,
                                   fixture.height, manifest::Decision::Undecided});
        gallery.images.push_back(std::move(image));
    }
    auto text = manifest::render(manifest);
    if (!text) throw std::runtime_error(text.error());
    std::filesystem::create_directories(dir / "images");
    write_bytes(dir / "manifest.json", *text);
    return gallery;
}

}  // namespace zorv::test
