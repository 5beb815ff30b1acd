// A photographer's folder in miniature: small JPEGs named IMG_01.jpg, IMG_02.jpg, ... of
// distinct widths, for the preparation's tests.
#pragma once

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>

#include "common/result.h"
#include "gallery/gallery.h"
#include "prep/convert.h"
#include "prep/prep.h"
#include "support/temp_dir.h"

namespace zorv::prep {

// Reports compared and printed by GoogleTest.
bool operator==(const PreparationProgress& a, const PreparationProgress& b);
void PrintTo(const PreparationProgress& progress, std::ostream* os);

}  // namespace zorv::prep

namespace zorv::test {

// IMG_01.jpg for index 0.
std::string shoot_image_name(std::size_t index);

// `count` JPEGs of 40+i x 30 pixels in `dir / name` (created); returns the folder.
std::filesystem::path make_shoot(const TempDir& dir, std::size_t count,
                                 const std::string& name = "Shoot");

// The scan of `folder`; throws with the scan's message if it fails.
gallery::ScannedSelection scanned(const std::filesystem::path& folder);

// A converter for tests about the pipeline, not the pixels: copies the source as its preview and
// reports 10 x 10.
Result<prep::PixelSize> copy_as_preview(const std::filesystem::path& source,
                                        const std::filesystem::path& destination);

}  // namespace zorv::test
