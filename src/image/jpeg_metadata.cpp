#include "image/jpeg_metadata.h"

#include <jerror.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace zorv::image {
namespace {

// These run inside libjpeg, below a C-style frame of the caller; ERREXIT jumps back there, so
// they hold nothing that needs destroying.

constexpr char kExifSignature[] = "Exif\0";      // with the terminator: 6 bytes
constexpr char kIccSignature[] = "ICC_PROFILE";  // with the terminator: 12 bytes
constexpr std::size_t kExifSignatureLength = sizeof kExifSignature;
constexpr std::size_t kIccSignatureLength = sizeof kIccSignature;

// One byte from the source. Our sources never suspend: they fill or jump.
int read_byte(j_decompress_ptr cinfo) {
    jpeg_source_mgr* source = cinfo->src;
    if (source->bytes_in_buffer == 0 && !(*source->fill_input_buffer)(cinfo)) return -1;
    --source->bytes_in_buffer;
    return *source->next_input_byte++;
}

int saved_count(j_decompress_ptr cinfo, int marker) {
    int count = 0;
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
        if (m->marker == marker) ++count;
    }
    return count;
}

bool wanted(j_decompress_ptr cinfo, int marker, const JOCTET* head, std::size_t head_length) {
    if (marker == JPEG_APP0 + 1) {
        return head_length == kExifSignatureLength &&
               std::memcmp(head, kExifSignature, kExifSignatureLength) == 0 &&
               saved_count(cinfo, marker) == 0;
    }
    return head_length == kIccSignatureLength &&
           std::memcmp(head, kIccSignature, kIccSignatureLength) == 0 &&
           saved_count(cinfo, marker) < kMaxIccChunks;
}

// Appends the segment to marker_list as libjpeg's own saving would (image pool, list order).
void save(j_decompress_ptr cinfo, int marker, const JOCTET* head, std::size_t head_length,
          std::size_t data_length) {
    auto* saved = static_cast<jpeg_saved_marker_ptr>(
        (*cinfo->mem->alloc_large)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                   sizeof(jpeg_marker_struct) + data_length));
    saved->next = nullptr;
    saved->marker = static_cast<UINT8>(marker);
    saved->original_length = static_cast<unsigned int>(data_length);
    saved->data_length = static_cast<unsigned int>(data_length);
    saved->data = reinterpret_cast<JOCTET*>(saved + 1);
    std::memcpy(saved->data, head, head_length);
    jpeg_source_mgr* source = cinfo->src;
    for (std::size_t done = head_length; done < data_length;) {
        if (source->bytes_in_buffer == 0 && !(*source->fill_input_buffer)(cinfo)) {
            ERREXIT(cinfo, JERR_INPUT_EOF);
        }
        const std::size_t n = std::min(source->bytes_in_buffer, data_length - done);
        std::memcpy(saved->data + done, source->next_input_byte, n);
        source->next_input_byte += n;
        source->bytes_in_buffer -= n;
        done += n;
    }
    jpeg_saved_marker_ptr* tail = &cinfo->marker_list;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = saved;
}

boolean process_segment(j_decompress_ptr cinfo) {
    const int marker = cinfo->unread_marker;
    const int high = read_byte(cinfo);
    const int low = read_byte(cinfo);
    if (low < 0) ERREXIT(cinfo, JERR_INPUT_EOF);
    const int length = (high << 8) | low;
    if (length < 2) ERREXIT(cinfo, JERR_BAD_LENGTH);
    const std::size_t data_length = static_cast<std::size_t>(length - 2);

    // Enough of the head to recognise the signature; only wanted segments are read further.
    const std::size_t signature_length =
        marker == JPEG_APP0 + 1 ? kExifSignatureLength : kIccSignatureLength;
    JOCTET head[kIccSignatureLength];
    std::size_t head_length = 0;
    while (head_length < signature_length && head_length < data_length) {
        const int byte = read_byte(cinfo);
        if (byte < 0) ERREXIT(cinfo, JERR_INPUT_EOF);
        head[head_length++] = static_cast<JOCTET>(byte);
    }
    if (wanted(cinfo, marker, head, head_length)) {
        save(cinfo, marker, head, head_length, data_length);
    } else if (data_length > head_length) {
        (*cinfo->src->skip_input_data)(cinfo, static_cast<long>(data_length - head_length));
    }
    return TRUE;
}

}  // namespace

void keep_used_metadata(j_decompress_ptr cinfo) {
    jpeg_set_marker_processor(cinfo, JPEG_APP0 + 1, process_segment);
    jpeg_set_marker_processor(cinfo, JPEG_APP0 + 2, process_segment);
}

}  // namespace zorv::image
