#include "image/jpeg_io.h"

#include <jerror.h>

#include "image/frame_order.h"

namespace zorv::image {
namespace {

// These callbacks run inside libjpeg, below a C-style frame of the caller; ERREXIT jumps back
// there, so they hold nothing that needs destroying.

void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<JpegFileSource*>(cinfo->src);
    const long got = source->file->refill();
    if (got < 0) {
        source->read_failed = true;
        ERREXIT(cinfo, JERR_FILE_READ);
    }
    if (got == 0) {
        if (!source->started) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // Only reached if the warning did not stop the decoder: end the image here.
        static const JOCTET fake_eoi[2] = {0xFF, JPEG_EOI};
        source->manager.next_input_byte = fake_eoi;
        source->manager.bytes_in_buffer = 2;
        return TRUE;
    }
    source->started = true;
    source->manager.next_input_byte = source->file->data();
    source->manager.bytes_in_buffer = static_cast<std::size_t>(got);
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* manager = cinfo->src;
    while (count > static_cast<long>(manager->bytes_in_buffer)) {
        count -= static_cast<long>(manager->bytes_in_buffer);
        fill_input_buffer(cinfo);
    }
    manager->next_input_byte += count;
    manager->bytes_in_buffer -= static_cast<std::size_t>(count);
}

constexpr std::size_t kNoFrame = static_cast<std::size_t>(-1);
// Room for the tables and the frame header (about 160 bytes), so neither is cut by a flush.
constexpr std::size_t kFrameRoom = 1024;

void settle_frame_order(JpegFileDestination* destination, std::size_t used) {
    if (destination->frame_at == kNoFrame) return;
    move_frame_header_before_tables(destination->file->buffer() + destination->frame_at,
                                    used - destination->frame_at);
    destination->frame_at = kNoFrame;
}

void init_destination(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<JpegFileDestination*>(cinfo->dest);
    destination->manager.next_output_byte = destination->file->buffer();
    destination->manager.free_in_buffer = destination->file->buffer_size();
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<JpegFileDestination*>(cinfo->dest);
    // libjpeg calls this with the whole buffer full, whatever free_in_buffer says.
    settle_frame_order(destination, destination->file->buffer_size());
    if (!destination->file->write_buffer(destination->file->buffer_size())) {
        destination->write_failed = true;
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    init_destination(cinfo);
    return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<JpegFileDestination*>(cinfo->dest);
    const std::size_t used = destination->file->buffer_size() - destination->manager.free_in_buffer;
    settle_frame_order(destination, used);
    if (used > 0 && !destination->file->write_buffer(used)) {
        destination->write_failed = true;
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

}  // namespace

void attach_source(j_decompress_ptr cinfo, JpegFileSource& source, InputFile& file) {
    source.manager.next_input_byte = nullptr;
    source.manager.bytes_in_buffer = 0;
    source.manager.init_source = init_source;
    source.manager.fill_input_buffer = fill_input_buffer;
    source.manager.skip_input_data = skip_input_data;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = term_source;
    source.file = &file;
    source.started = false;
    source.read_failed = false;
    cinfo->src = &source.manager;
}

void attach_destination(j_compress_ptr cinfo, JpegFileDestination& destination, OutputFile& file) {
    destination.manager.init_destination = init_destination;
    destination.manager.empty_output_buffer = empty_output_buffer;
    destination.manager.term_destination = term_destination;
    destination.file = &file;
    destination.write_failed = false;
    destination.frame_at = kNoFrame;
    cinfo->dest = &destination.manager;
}

void put_frame_header_first(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<JpegFileDestination*>(cinfo->dest);
    std::size_t used = destination->file->buffer_size() - destination->manager.free_in_buffer;
    if (destination->manager.free_in_buffer < kFrameRoom && used > 0) {
        if (!destination->file->write_buffer(used)) {
            destination->write_failed = true;
            ERREXIT(cinfo, JERR_FILE_WRITE);
        }
        init_destination(cinfo);
        used = 0;
    }
    destination->frame_at = used;
}

}  // namespace zorv::image
