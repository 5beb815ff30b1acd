#include "image/jpeg_encode.h"

#include <vector>

#include "common/os_error.h"
#include "image/jpeg_io.h"
#include "image/jpeg_trap.h"

namespace zorv::image {
namespace {

struct Compressor {
    jpeg_compress_struct cinfo{};
    JpegTrap trap{};
    JpegFileDestination destination{};
    bool created = false;

    Compressor() = default;
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    ~Compressor() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

struct EncodeJob {
    const Picture* picture;  // read only: plane data and sizes
    bool ycbcr;              // the planes are Y, Cb, Cr (or grey); else R, G, B
    int quality;
    const JOCTET* icc;
    unsigned int icc_length;
    std::uint8_t* row;  // width * 3 bytes
};

void interleave_row(const EncodeJob* job, std::uint32_t y) {
    const std::vector<Plane>& planes = job->picture->planes;
    const std::uint32_t width = planes[0].width;
    std::uint8_t* out = job->row;
    const std::uint8_t* a = planes[0].row(y);
    if (planes.size() == 1) {
        for (std::uint32_t x = 0; x < width; ++x, out += 3) {
            out[0] = a[x];
            out[1] = 128;
            out[2] = 128;
        }
        return;
    }
    const std::uint8_t* b = planes[1].row(y);
    const std::uint8_t* c = planes[2].row(y);
    for (std::uint32_t x = 0; x < width; ++x, out += 3) {
        out[0] = a[x];
        out[1] = b[x];
        out[2] = c[x];
    }
}

// C-style frame: setjmp first, nothing with a destructor inside.
bool compress_frame(Compressor* c, OutputFile* file, const EncodeJob* job) {
    c->cinfo.err = install_jpeg_trap(c->trap);
    if (setjmp(c->trap.jump)) return false;
    c->created = true;
    jpeg_create_compress(&c->cinfo);
    j_compress_ptr cinfo = &c->cinfo;
    attach_destination(cinfo, c->destination, *file);
    cinfo->image_width = job->picture->width();
    cinfo->image_height = job->picture->height();
    cinfo->input_components = 3;
    cinfo->in_color_space = job->ycbcr ? JCS_YCbCr : JCS_RGB;
    jpeg_set_defaults(cinfo);  // YCbCr, JFIF header, standard Huffman tables, DCT islow
    jpeg_set_colorspace(cinfo, JCS_YCbCr);
    jpeg_set_quality(cinfo, job->quality, TRUE);
    for (int i = 0; i < 3; ++i) {
        cinfo->comp_info[i].h_samp_factor = 1;
        cinfo->comp_info[i].v_samp_factor = 1;
    }
    cinfo->optimize_coding = FALSE;
    cinfo->write_JFIF_header = TRUE;
    cinfo->write_Adobe_marker = FALSE;
    jpeg_start_compress(cinfo, TRUE);
    if (job->icc_length > 0) jpeg_write_icc_profile(cinfo, job->icc, job->icc_length);
    put_frame_header_first(cinfo);
    while (cinfo->next_scanline < cinfo->image_height) {
        interleave_row(job, cinfo->next_scanline);
        JSAMPROW row = job->row;
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);  // flushes the writer through term_destination
    return true;
}

}  // namespace

Result<Unit> encode_jpeg(const Picture& picture, int quality, std::string_view icc_profile,
                         OutputFile& out) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(picture.width()) * 3);
    EncodeJob job{};
    job.picture = &picture;
    job.ycbcr = picture.model != ColorModel::Rgb;
    job.quality = quality;
    job.icc = reinterpret_cast<const JOCTET*>(icc_profile.data());
    job.icc_length = static_cast<unsigned int>(icc_profile.size());
    job.row = row.data();
    Compressor c;
    if (!compress_frame(&c, &out, &job)) {
        if (c.destination.write_failed) return fail(os_error_text(out.last_errno()));
        return fail(c.trap.message);
    }
    return Unit{};
}

}  // namespace zorv::image
