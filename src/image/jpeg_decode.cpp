#include "image/jpeg_decode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <jerror.h>

#include "common/os_error.h"
#include "image/exif_orientation.h"
#include "image/jpeg_io.h"
#include "image/jpeg_metadata.h"
#include "image/jpeg_trap.h"
#include "image/scan_count.h"

namespace zorv::image {
namespace {

// Rows per component and call of jpeg_read_raw_data: v_samp_factor (<= 4) x DCT_scaled_size
// (<= 16).
constexpr int kMaxRawRows = 64;
constexpr int kMaxComponents = 4;

// Owns the decompressor; destroyed on every path. The C-style frames below take it by pointer.
struct Decompressor {
    jpeg_decompress_struct cinfo{};
    JpegTrap trap{};
    JpegFileSource source{};
    JpegStopMonitor monitor{};
    bool created = false;

    Decompressor() = default;
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    ~Decompressor() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// --- C-style frames: setjmp first, nothing with a destructor inside. ---

bool header_frame(Decompressor* d, InputFile* file, bool keep_metadata) {
    d->cinfo.err = install_jpeg_trap(d->trap);
    if (setjmp(d->trap.jump)) return false;
    d->created = true;  // jpeg_destroy_decompress is safe even if creation stops half-way
    jpeg_create_decompress(&d->cinfo);
    attach_source(&d->cinfo, d->source, *file);
    if (keep_metadata) keep_used_metadata(&d->cinfo);
    jpeg_read_header(&d->cinfo, TRUE);
    return true;
}

bool icc_frame(Decompressor* d, JOCTET** profile, unsigned int* length) {
    if (setjmp(d->trap.jump)) return false;
    if (!jpeg_read_icc_profile(&d->cinfo, profile, length)) {
        *profile = nullptr;
        *length = 0;
    }
    return true;
}

bool multiple_scans_frame(Decompressor* d, bool* multiple) {
    if (setjmp(d->trap.jump)) return false;
    *multiple = jpeg_has_multiple_scans(&d->cinfo) != FALSE;
    return true;
}

bool dimensions_frame(Decompressor* d) {
    if (setjmp(d->trap.jump)) return false;
    jpeg_calc_output_dimensions(&d->cinfo);
    return true;
}

struct RawJob {
    int components;
    std::uint8_t* base[kMaxComponents];
    std::size_t stride[kMaxComponents];
    int rows_per_imcu[kMaxComponents];
};

bool raw_frame(Decompressor* d, const RawJob* job) {
    if (setjmp(d->trap.jump)) return false;
    j_decompress_ptr cinfo = &d->cinfo;
    jpeg_start_decompress(cinfo);
    d->trap.end_of_file_harmless = !jpeg_has_multiple_scans(cinfo);
    const JDIMENSION lines =
        static_cast<JDIMENSION>(cinfo->max_v_samp_factor * cinfo->min_DCT_scaled_size);
    JSAMPROW rows[kMaxComponents][kMaxRawRows];
    JSAMPARRAY planes[kMaxComponents];
    while (cinfo->output_scanline < cinfo->output_height) {
        const std::size_t imcu_row = cinfo->output_scanline / lines;
        for (int c = 0; c < job->components; ++c) {
            const int n = job->rows_per_imcu[c];
            for (int j = 0; j < n; ++j) {
                rows[c][j] = job->base[c] + (imcu_row * n + j) * job->stride[c];
            }
            planes[c] = rows[c];
        }
        jpeg_read_raw_data(cinfo, planes, lines);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

struct ScanJob {
    bool cmyk;      // rows hold C, M, Y, K; else R, G, B
    bool inverted;  // Adobe CMYK: stored values are 255 minus the ink
    std::uint8_t* row;
    std::uint8_t* planes[3];
    std::size_t stride;
};

void split_row(const ScanJob* job, JDIMENSION y, JDIMENSION width) {
    std::uint8_t* r = job->planes[0] + y * job->stride;
    std::uint8_t* g = job->planes[1] + y * job->stride;
    std::uint8_t* b = job->planes[2] + y * job->stride;
    const std::uint8_t* in = job->row;
    if (!job->cmyk) {
        for (JDIMENSION x = 0; x < width; ++x, in += 3) {
            r[x] = in[0];
            g[x] = in[1];
            b[x] = in[2];
        }
        return;
    }
    for (JDIMENSION x = 0; x < width; ++x, in += 4) {
        unsigned c = in[0], m = in[1], ye = in[2], k = in[3];
        if (!job->inverted) {
            c = 255 - c;
            m = 255 - m;
            ye = 255 - ye;
            k = 255 - k;
        }
        // With inverted values, red is (1 - cyan) * (1 - black), which is c * k / 255.
        r[x] = static_cast<std::uint8_t>((c * k + 127) / 255);
        g[x] = static_cast<std::uint8_t>((m * k + 127) / 255);
        b[x] = static_cast<std::uint8_t>((ye * k + 127) / 255);
    }
}

bool scan_frame(Decompressor* d, const ScanJob* job) {
    if (setjmp(d->trap.jump)) return false;
    j_decompress_ptr cinfo = &d->cinfo;
    jpeg_start_decompress(cinfo);
    d->trap.end_of_file_harmless = !jpeg_has_multiple_scans(cinfo);
    while (cinfo->output_scanline < cinfo->output_height) {
        const JDIMENSION y = cinfo->output_scanline;
        JSAMPROW row = job->row;
        jpeg_read_scanlines(cinfo, &row, 1);
        split_row(job, y, cinfo->output_width);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

// --- C++ side ---

std::string failure_text(const Decompressor& d, const InputFile& file, Size stored) {
    if (d.source.read_failed) return os_error_text(file.last_errno());
    // libjpeg's "Backing store not supported" means its memory ran out: the estimate below fell
    // short, and the cause the user should read is the size.
    if (d.trap.manager.msg_code == JERR_NO_BACKING_STORE) return too_large_message(stored);
    return d.trap.message;
}

tl::unexpected<JpegFailure> failed(JpegFailure::Stage stage, std::string message) {
    return tl::unexpected<JpegFailure>(JpegFailure{stage, std::move(message)});
}

int orientation_of(const jpeg_decompress_struct& cinfo) {
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
            std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            return exif_orientation(m->data, m->data_length);  // the first EXIF block counts
        }
    }
    return 1;
}

// The planes of a raw decode, sized as libjpeg writes them: whole MCUs wide, whole iMCU rows
// high. Only the downsampled width and height are valid picture.
struct RawLayout {
    int components = 0;
    std::size_t stride[kMaxComponents]{};
    int rows_per_imcu[kMaxComponents]{};
    std::size_t rows[kMaxComponents]{};
    std::size_t bytes = 0;
};

RawLayout raw_layout(const jpeg_decompress_struct& cinfo) {
    RawLayout layout;
    layout.components = cinfo.num_components;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        const std::size_t size = static_cast<std::size_t>(comp.DCT_scaled_size);
        const std::size_t blocks_wide = (comp.width_in_blocks + comp.h_samp_factor - 1) /
                                        comp.h_samp_factor * comp.h_samp_factor;
        layout.stride[c] = blocks_wide * size;
        layout.rows_per_imcu[c] = comp.v_samp_factor * comp.DCT_scaled_size;
        layout.rows[c] = static_cast<std::size_t>(cinfo.total_iMCU_rows) * layout.rows_per_imcu[c];
        layout.bytes += layout.stride[c] * layout.rows[c];
    }
    return layout;
}

// Grey, YCbCr and RGB files can hand over their components as they are.
bool raw_decodable(const jpeg_decompress_struct& cinfo) {
    if (cinfo.num_components == 1) return cinfo.jpeg_color_space == JCS_GRAYSCALE;
    return cinfo.num_components == 3 &&
           (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB);
}

// After the output dimensions are known: every component's rows per call fit the frame's
// row table (always so for the scales used; checked rather than assumed).
bool raw_rows_fit(const jpeg_decompress_struct& cinfo) {
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        if (comp.v_samp_factor * comp.DCT_scaled_size > kMaxRawRows) return false;
    }
    return true;
}

// Picks the scale and the form of the output and lets libjpeg work out its size.
bool output_frame(Decompressor* d, int eighths, bool raw, bool four_components) {
    jpeg_decompress_struct& cinfo = d->cinfo;
    cinfo.scale_num = static_cast<unsigned int>(eighths);
    cinfo.scale_denom = 8;
    cinfo.raw_data_out = raw && raw_decodable(cinfo) ? TRUE : FALSE;
    cinfo.out_color_space = four_components ? JCS_CMYK : JCS_RGB;
    if (!dimensions_frame(d)) return false;
    if (cinfo.raw_data_out && !raw_rows_fit(cinfo)) {
        cinfo.raw_data_out = FALSE;
        if (!dimensions_frame(d)) return false;
    }
    return true;
}

struct MemoryNeed {
    std::size_t picture = 0;  // our planes and row buffer
    std::size_t codec = 0;    // libjpeg's own allocations
    std::size_t total() const { return picture + codec; }
};

// Worked out from the header once the output is chosen, before anything large is allocated.
MemoryNeed memory_need(const jpeg_decompress_struct& cinfo, bool multi_scan) {
    MemoryNeed need;
    if (cinfo.raw_data_out) {
        need.picture = raw_layout(cinfo).bytes;
    } else {
        const std::size_t width = cinfo.output_width, height = cinfo.output_height;
        need.picture = width * height * 3 + width * static_cast<std::size_t>(cinfo.num_components);
    }
    // Row buffers, tables and the like: well above what libjpeg takes for one row group.
    need.codec = (std::size_t{1} << 20) + std::size_t{128} * cinfo.image_width *
                                              static_cast<std::size_t>(cinfo.num_components);
    if (multi_scan) {
        // The whole-image coefficient buffers, sized as libjpeg sizes them.
        for (int c = 0; c < cinfo.num_components; ++c) {
            const jpeg_component_info& comp = cinfo.comp_info[c];
            const std::size_t h = comp.h_samp_factor, v = comp.v_samp_factor;
            const std::size_t wide = (comp.width_in_blocks + h - 1) / h * h;
            const std::size_t high = (comp.height_in_blocks + v - 1) / v * v;
            need.codec += wide * high * sizeof(JBLOCK);
        }
    }
    return need;
}

}  // namespace

std::string too_large_message(Size stored) {
    return "The image is too large to decode: " + std::to_string(stored.width) + " x " +
           std::to_string(stored.height) + " pixels";
}

std::string too_many_scans_message() {
    return "The image is stored in more than " + std::to_string(kMaxScans) +
           " scans, more than any camera or editor writes; the file is damaged. Export it again.";
}

int scale_eighths_for(Size stored, std::uint32_t target) {
    const std::uint64_t long_edge = std::max(stored.width, stored.height);
    if (long_edge <= target) return 8;
    for (int m = 1; m < 8; ++m) {
        // libjpeg rounds the scaled size up.
        if ((long_edge * m + 7) / 8 >= target) return m;
    }
    return 8;
}

Result<Size> read_jpeg_size(InputFile& file) {
    Decompressor d;
    if (!header_frame(&d, &file, false)) return fail(failure_text(d, file, {}));
    return Size{d.cinfo.image_width, d.cinfo.image_height};
}

tl::expected<DecodedJpeg, JpegFailure> decode_jpeg(InputFile& file,
                                                   const JpegDecodeOptions& options) {
    using Stage = JpegFailure::Stage;
    Decompressor d;
    if (!header_frame(&d, &file, true)) return failed(Stage::Header, failure_text(d, file, {}));
    jpeg_decompress_struct& cinfo = d.cinfo;

    if (options.stop != nullptr) install_stop_monitor(&cinfo, d.monitor, *options.stop);

    DecodedJpeg decoded;
    decoded.stored = {cinfo.image_width, cinfo.image_height};
    auto pixel_failure = [&] {
        if (d.trap.stopped) return failed(Stage::Stopped, kDecodeStoppedMessage);
        return failed(Stage::Pixels, failure_text(d, file, decoded.stored));
    };
    decoded.orientation = orientation_of(cinfo);
    JOCTET* profile = nullptr;
    unsigned int profile_length = 0;
    if (!icc_frame(&d, &profile, &profile_length)) return pixel_failure();
    if (profile != nullptr) {
        decoded.icc_profile.assign(reinterpret_cast<const char*>(profile), profile_length);
        std::free(profile);
    }
    bool multi_scan = false;
    if (!multiple_scans_frame(&d, &multi_scan)) return pixel_failure();

    const bool four_components =
        cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    const bool raw = !options.rgb && !four_components;
    int eighths = options.min_long_edge != 0
                      ? scale_eighths_for(decoded.stored, options.min_long_edge)
                      : options.scale_eighths;
    if (!output_frame(&d, eighths, raw, four_components)) return pixel_failure();

    // The size comes first, from the header alone, for complete and damaged files alike.
    const std::size_t capacity =
        options.budget != nullptr ? options.budget->capacity() : kDecodeBudgetBytes;
    MemoryNeed need = memory_need(cinfo, multi_scan);
    if (need.total() > capacity && options.min_long_edge_if_too_large != 0) {
        const int smaller = scale_eighths_for(decoded.stored, options.min_long_edge_if_too_large);
        if (smaller < eighths) {
            eighths = smaller;
            if (!output_frame(&d, eighths, raw, four_components)) return pixel_failure();
            need = memory_need(cinfo, multi_scan);
        }
    }
    if (need.total() > capacity) {
        return failed(Stage::Pixels, too_large_message(decoded.stored));
    }

    if (multi_scan) {
        const auto scans = count_scans(file, kMaxScans);
        if (!scans) return failed(Stage::Pixels, scans.error());
        if (*scans > kMaxScans) return failed(Stage::Pixels, too_many_scans_message());
    }

    // Within the capacity, so this only waits for the other decodes to give memory back.
    Reservation reservation;
    if (options.budget != nullptr) reservation = std::move(*options.budget->reserve(need.total()));
    cinfo.mem->max_memory_to_use = static_cast<long>(need.codec);

    const double scale = eighths / 8.0;
    try {
        if (cinfo.raw_data_out) {
            const RawLayout layout = raw_layout(cinfo);
            decoded.picture.model = cinfo.num_components == 1           ? ColorModel::Grey
                                    : cinfo.jpeg_color_space == JCS_RGB ? ColorModel::Rgb
                                                                        : ColorModel::YCbCr;
            RawJob job{};
            job.components = layout.components;
            for (int c = 0; c < layout.components; ++c) {
                const jpeg_component_info& comp = cinfo.comp_info[c];
                Plane plane = make_plane(comp.downsampled_width, comp.downsampled_height,
                                         layout.stride[c], layout.rows[c]);
                const double size = comp.DCT_scaled_size;
                plane.extent_width = static_cast<double>(cinfo.image_width) * comp.h_samp_factor *
                                     size / (cinfo.max_h_samp_factor * DCTSIZE);
                plane.extent_height = static_cast<double>(cinfo.image_height) * comp.v_samp_factor *
                                      size / (cinfo.max_v_samp_factor * DCTSIZE);
                job.base[c] = plane.data.get();
                job.stride[c] = layout.stride[c];
                job.rows_per_imcu[c] = layout.rows_per_imcu[c];
                decoded.picture.planes.push_back(std::move(plane));
            }
            if (!raw_frame(&d, &job)) return pixel_failure();
        } else {
            const std::size_t width = cinfo.output_width;
            std::vector<std::uint8_t> row(width *
                                          static_cast<std::size_t>(cinfo.output_components));
            decoded.picture.model = ColorModel::Rgb;
            ScanJob job{};
            job.cmyk = four_components;
            job.inverted = cinfo.saw_Adobe_marker;
            job.row = row.data();
            job.stride = width;
            for (int c = 0; c < 3; ++c) {
                Plane plane = make_plane(cinfo.output_width, cinfo.output_height);
                plane.extent_width = cinfo.image_width * scale;
                plane.extent_height = cinfo.image_height * scale;
                job.planes[c] = plane.data.get();
                decoded.picture.planes.push_back(std::move(plane));
            }
            if (!scan_frame(&d, &job)) return pixel_failure();
        }
    } catch (const std::bad_alloc&) {
        return failed(Stage::Pixels, "There is not enough memory to decode the image.");
    }
    // libjpeg's part is freed with the decompressor; the picture's stays held until it goes.
    reservation.shrink_to(need.picture);
    decoded.memory = std::move(reservation);
    return decoded;
}

}  // namespace zorv::image
