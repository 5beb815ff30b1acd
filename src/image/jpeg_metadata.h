// The metadata the conversion reads from a JPEG: the first EXIF block and the ICC profile.
#pragma once

#include "image/jpeg_trap.h"

namespace zorv::image {

// The most ICC chunks a profile can have (the sequence number is one byte).
inline constexpr int kMaxIccChunks = 255;

// Installs marker processors, before jpeg_read_header, that keep in cinfo->marker_list only
// the first APP1 segment carrying EXIF ("Exif\0\0") and the first kMaxIccChunks APP2 segments
// carrying ICC chunks ("ICC_PROFILE\0"); every other APP1 and APP2 segment is skipped without
// being held in memory, however many there are.
void keep_used_metadata(j_decompress_ptr cinfo);

}  // namespace zorv::image
