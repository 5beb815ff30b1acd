// libjpeg's error handling turned into a jump back to the caller, with the message kept.
//
// Every call into libjpeg happens inside a small C-style frame of the form
//     if (setjmp(trap.jump)) return false;  ... libjpeg calls ...  return true;
// in which nothing with a non-trivial destructor lives, so the jump never skips one.
#pragma once

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>

#include "common/stop_flag.h"

namespace zorv::image {

struct JpegTrap {
    jpeg_error_mgr manager;  // first member: cinfo->err points here
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // Set once the pixels of a single-scan file are being decoded. From then on the end of the
    // file is not a failure by itself: a file that lacks only its EOI marker is complete, and
    // one that lacks scan data makes the entropy decoder report "premature end of data
    // segment", which is. (In a multi-scan file a missing scan would go unreported, so there
    // the end of the file stays a failure, unless the file is progressive and its scans have
    // brought every coefficient to full precision.)
    bool end_of_file_harmless;
    // Set when the jump came from the stop monitor rather than from libjpeg.
    bool stopped;
};

// Errors jump with libjpeg's formatted message. So do the warnings that mean the pixel data is
// damaged or missing (premature end of file, bad Huffman code, data hitting a marker, bogus
// progression): a decoder that carried on would fill the rest of the picture with grey.
// Warnings about metadata (an odd JFIF version, a bogus ICC chunk, stray bytes between
// segments) are ignored; see end_of_file_harmless for the end of the file.
jpeg_error_mgr* install_jpeg_trap(JpegTrap& trap);

struct JpegStopMonitor {
    jpeg_progress_mgr manager;  // first member: cinfo->progress points here
    const StopFlag* stop;
};

// Ends the decode through the trap (installed first) once `stop` is requested, with `stopped`
// set. libjpeg consults the monitor before each row group it hands out and, for multi-scan
// files, before each piece of input it absorbs, so the decode ends within one iMCU row.
void install_stop_monitor(j_decompress_ptr cinfo, JpegStopMonitor& monitor, const StopFlag& stop);

}  // namespace zorv::image
