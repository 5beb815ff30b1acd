#include "support/jpeg_fixture.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <jpeglib.h>

#include "support/temp_dir.h"

namespace zorv::test {
namespace {

struct ErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int warnings;
};

void trap_error(j_common_ptr cinfo) {
    auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, trap->message);
    std::longjmp(trap->jump, 1);
}

void trap_warning(j_common_ptr cinfo, int level) {
    if (level < 0) {
        auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
        if (trap->warnings++ == 0) (*cinfo->err->format_message)(cinfo, trap->message);
    }
}

void install_trap(ErrorTrap& trap) {
    jpeg_std_error(&trap.manager);
    trap.manager.error_exit = trap_error;
    trap.manager.emit_message = trap_warning;
    trap.message[0] = '\0';
    trap.warnings = 0;
}

std::string exif_orientation_segment(int orientation, bool big_endian) {
    std::string tiff;
    auto u16 = [&](unsigned v) {
        if (big_endian) {
            tiff.push_back(static_cast<char>(v >> 8));
            tiff.push_back(static_cast<char>(v & 0xFF));
        } else {
            tiff.push_back(static_cast<char>(v & 0xFF));
            tiff.push_back(static_cast<char>(v >> 8));
        }
    };
    auto u32 = [&](unsigned long v) {
        if (big_endian) {
            u16(static_cast<unsigned>(v >> 16));
            u16(static_cast<unsigned>(v & 0xFFFF));
        } else {
            u16(static_cast<unsigned>(v & 0xFFFF));
            u16(static_cast<unsigned>(v >> 16));
        }
    };
    tiff += big_endian ? "MM" : "II";
    u16(42);
    u32(8);       // IFD0 right after the header
    u16(1);       // one entry
    u16(0x0112);  // Orientation
    u16(3);       // SHORT
    u32(1);       // count
    u16(static_cast<unsigned>(orientation));
    u16(0);  // padding of the 4-byte value field
    u32(0);  // no next IFD
    return std::string("Exif\0\0", 6) + tiff;
}

Rgb default_pattern(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    return {static_cast<std::uint8_t>(x * 255 / (w > 1 ? w - 1 : 1)),
            static_cast<std::uint8_t>(y * 255 / (h > 1 ? h - 1 : 1)),
            static_cast<std::uint8_t>((x < w / 3 && y < h / 4) ? 255 : 40)};
}

// Plain C frame: nothing with a destructor lives here across the jump.
bool compress(const JpegFixture& f, const std::uint8_t* pixels, int components,
              const std::string& exif, unsigned char** out, unsigned long* out_size,
              ErrorTrap* trap) {
    jpeg_compress_struct cinfo;
    cinfo.err = &trap->manager;
    if (setjmp(trap->jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, out_size);
    cinfo.image_width = f.width;
    cinfo.image_height = f.height;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : (components == 4 ? JCS_CMYK : JCS_RGB);
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, f.quality, TRUE);
    if (components == 3 && !f.chroma_subsampled) {
        for (int c = 0; c < 3; ++c) {
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
        }
    }
    if (components == 3 && f.luma_h_sampling > 0) {
        cinfo.comp_info[0].h_samp_factor = f.luma_h_sampling;
        cinfo.comp_info[0].v_samp_factor = f.luma_v_sampling;
        for (int c = 1; c < 3; ++c) {
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
        }
    }
    if (components == 3 && f.chroma_h_sampling > 0) {
        for (int c = 1; c < 3; ++c) {
            cinfo.comp_info[c].h_samp_factor = f.chroma_h_sampling;
            cinfo.comp_info[c].v_samp_factor = f.chroma_v_sampling;
        }
    }
    if (f.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    if (!exif.empty()) {
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                          static_cast<unsigned>(exif.size()));
    }
    if (!f.icc_profile.empty()) {
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(f.icc_profile.data()),
                               static_cast<unsigned>(f.icc_profile.size()));
    }
    const std::size_t stride = static_cast<std::size_t>(f.width) * components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

struct DecodeOut {
    std::uint32_t width, height;
    bool has_exif, progressive;
    int color_space;
    int h[3], v[3];
    JOCTET* icc;
    unsigned icc_size;
};

// Header and pixels in one C frame; `rgb` must hold width * height * 3 bytes, so the caller
// reads the header first (pixels == nullptr) and then decodes.
bool decompress(const std::string& bytes, std::uint8_t* rgb, DecodeOut* out, ErrorTrap* trap) {
    jpeg_decompress_struct cinfo;
    cinfo.err = &trap->manager;
    if (setjmp(trap->jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    out->width = cinfo.image_width;
    out->height = cinfo.image_height;
    out->progressive = cinfo.progressive_mode;
    out->color_space = cinfo.jpeg_color_space;
    for (int c = 0; c < 3 && c < cinfo.num_components; ++c) {
        out->h[c] = cinfo.comp_info[c].h_samp_factor;
        out->v[c] = cinfo.comp_info[c].v_samp_factor;
    }
    out->has_exif = false;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
            std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            out->has_exif = true;
        }
    }
    out->icc = nullptr;
    out->icc_size = 0;
    if (rgb == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    jpeg_read_icc_profile(&cinfo, &out->icc, &out->icc_size);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = static_cast<std::size_t>(cinfo.output_width) * 3;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rgb + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

std::string make_jpeg(const JpegFixture& f) {
    const int components =
        f.color == FixtureColor::Grey ? 1 : (f.color == FixtureColor::Cmyk ? 4 : 3);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(f.width) * f.height * components);
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < f.height; ++y) {
        for (std::uint32_t x = 0; x < f.width; ++x) {
            const Rgb rgb = f.pattern ? f.pattern(x, y) : default_pattern(x, y, f.width, f.height);
            if (components == 1) {
                pixels[i++] =
                    static_cast<std::uint8_t>((rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114) / 1000);
            } else if (components == 4) {
                // Adobe-style inverted CMYK with K = 255 (no black): C = R, M = G, Y = B.
                pixels[i++] = rgb[0];
                pixels[i++] = rgb[1];
                pixels[i++] = rgb[2];
                pixels[i++] = 255;
            } else {
                pixels[i++] = rgb[0];
                pixels[i++] = rgb[1];
                pixels[i++] = rgb[2];
            }
        }
    }
    ErrorTrap trap;
    install_trap(trap);
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    const std::string exif =
        f.orientation != 0 ? exif_orientation_segment(f.orientation, f.big_endian_exif) : "";
    const bool ok = compress(f, pixels.data(), components, exif, &out, &out_size, &trap);
    std::string bytes;
    if (ok) bytes.assign(reinterpret_cast<const char*>(out), out_size);
    std::free(out);
    if (!ok) throw std::runtime_error(std::string("fixture JPEG: ") + trap.message);
    return bytes;
}

std::string with_frame_size(std::string jpeg, std::uint16_t width, std::uint16_t height) {
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        const auto m = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
            jpeg[i + 5] = static_cast<char>(height >> 8);
            jpeg[i + 6] = static_cast<char>(height & 0xFF);
            jpeg[i + 7] = static_cast<char>(width >> 8);
            jpeg[i + 8] = static_cast<char>(width & 0xFF);
            return jpeg;
        }
    }
    throw std::runtime_error("fixture JPEG without a frame header");
}

std::string jpeg_claiming_size(std::uint16_t width, std::uint16_t height) {
    return with_frame_size(make_jpeg({}), width, height);
}

void write_jpeg(const std::filesystem::path& path, const JpegFixture& fixture) {
    write_bytes(path, make_jpeg(fixture));
}

DecodedJpeg decode_jpeg(const std::string& bytes) {
    ErrorTrap trap;
    install_trap(trap);
    DecodeOut header{};
    if (!decompress(bytes, nullptr, &header, &trap)) {
        throw std::runtime_error(std::string("decode: ") + trap.message);
    }
    DecodedJpeg result;
    result.width = header.width;
    result.height = header.height;
    result.rgb.resize(static_cast<std::size_t>(header.width) * header.height * 3);
    DecodeOut full{};
    if (!decompress(bytes, result.rgb.data(), &full, &trap)) {
        std::free(full.icc);
        throw std::runtime_error(std::string("decode: ") + trap.message);
    }
    if (trap.warnings > 0) {
        std::free(full.icc);
        throw std::runtime_error(std::string("decode warning: ") + trap.message);
    }
    if (full.icc != nullptr)
        result.icc_profile.assign(reinterpret_cast<char*>(full.icc), full.icc_size);
    std::free(full.icc);
    result.has_exif = full.has_exif;
    result.progressive = full.progressive;
    result.jpeg_color_space = full.color_space;
    for (int c = 0; c < 3; ++c) {
        result.h_sampling[c] = full.h[c];
        result.v_sampling[c] = full.v[c];
    }
    return result;
}

DecodedJpeg decode_jpeg_file(const std::filesystem::path& path) {
    return decode_jpeg(read_bytes(path));
}

Rgb DecodedJpeg::at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) throw std::invalid_argument("psnr: size mismatch");
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    if (sum == 0) return std::numeric_limits<double>::infinity();
    const double mse = sum / static_cast<double>(a.size());
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::string fake_icc_profile(std::size_t size) {
    std::string profile(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        profile[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return profile;
}

}  // namespace zorv::test
