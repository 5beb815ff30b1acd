#include "support/shoot_fixture.h"

#include <cstdint>
#include <stdexcept>

#include "common/file_io.h"
#include "support/jpeg_fixture.h"

namespace zorv::prep {

bool operator==(const PreparationProgress& a, const PreparationProgress& b) {
    return a.completed == b.completed && a.total == b.total && a.filename == b.filename;
}

void PrintTo(const PreparationProgress& progress, std::ostream* os) {
    *os << "{" << progress.completed << "/" << progress.total << " " << progress.filename << "}";
}

}  // namespace zorv::prep

namespace zorv::test {

std::string shoot_image_name(std::size_t index) {
    return "IMG_" + std::string(index + 1 < 10 ? "0" : "") + std::to_string(index + 1) + ".jpg";
}

std::filesystem::path make_shoot(const TempDir& dir, std::size_t count, const std::string& name) {
    const std::filesystem::path folder = dir / name;
    for (std::size_t i = 0; i < count; ++i) {
        write_jpeg(folder / shoot_image_name(i),
                   {.width = 40 + static_cast<std::uint32_t>(i), .height = 30});
    }
    return folder;
}

gallery::ScannedSelection scanned(const std::filesystem::path& folder) {
    auto selection = gallery::scan_selection({folder});
    if (!selection) throw std::runtime_error(selection.error());
    return *selection;
}

Result<prep::PixelSize> copy_as_preview(const std::filesystem::path& source,
                                        const std::filesystem::path& destination) {
    auto copied = copy_file_bytes(source, destination);
    if (!copied) return fail(copied.error());
    return prep::PixelSize{10, 10};
}

}  // namespace zorv::test
