// Counts the scans of a JPEG file without decoding any of them.
#pragma once

#include <cstddef>

#include "common/result.h"
#include "image/file_stream.h"

namespace zorv::image {

// Walks the file's marker structure from its start (segments skipped by their length,
// entropy-coded data searched for the next marker) up to EOI or the end of the file, and
// counts the SOS markers, stopping once the count passes `stop_after`. The stream position of
// `file` is not moved. Failure: the OS error text of a read error.
Result<std::size_t> count_scans(InputFile& file, std::size_t stop_after);

}  // namespace zorv::image
