// libjpeg source and destination managers on InputFile and OutputFile.
#pragma once

#include "image/file_stream.h"
#include "image/jpeg_trap.h"

namespace zorv::image {

struct JpegFileSource {
    jpeg_source_mgr manager;  // first member: cinfo->src points here
    InputFile* file;
    bool started;      // some bytes have arrived
    bool read_failed;  // the jump came from a read error: the message is file->last_errno()'s
};

// Reads through the file's buffer. A read error stops libjpeg (JERR_FILE_READ) with
// read_failed set; the end of the file is a "premature end" warning, which the trap turns into
// a failure; an empty file is libjpeg's "empty input file" error.
void attach_source(j_decompress_ptr cinfo, JpegFileSource& source, InputFile& file);

struct JpegFileDestination {
    jpeg_destination_mgr manager;  // first member: cinfo->dest points here
    OutputFile* file;
    bool write_failed;     // the jump came from a write error: the message is file->last_errno()'s
    std::size_t frame_at;  // where the tables and the frame header start in the buffer, if pending
};

// Writes through the file's buffer, flushing it when full and at the end of the image.
void attach_destination(j_compress_ptr cinfo, JpegFileDestination& destination, OutputFile& file);

// Call after the application markers, before the first scanline: the quantisation tables and
// the frame header that libjpeg writes next leave the buffer with the frame header first.
void put_frame_header_first(j_compress_ptr cinfo);

}  // namespace zorv::image
