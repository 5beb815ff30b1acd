#include "support/broken_corpus.h"

#include <random>
#include <stdexcept>

#include "support/hostile_jpeg.h"
#include "support/jpeg_fixture.h"
#include "support/oriented_fixture.h"
#include "support/tiny_images.h"

namespace zorv::test {
namespace {

// Where a conversion ends when both routes of a large source failed on its pixels.
const std::string kBothRoutes = "Apple ImageIO processing failed (4); fallback failed: ";
const std::string kCutFile = "Premature end of JPEG file";
const std::string kCutScan = "Corrupt JPEG data: premature end of data segment";
constexpr unsigned kAny = kPreview | kCopy | kRefusal;

struct Source {
    std::string tag;  // ends every case name made from it
    std::string bytes;
    bool large;  // long edge above 1000 px
    bool multi_scan;
    std::uint32_t preview_width, preview_height;  // upright, as its EXIF orientation says
};

std::vector<Source> make_sources() {
    JpegFixture lb;  // a camera picture: 4:2:0, stored sideways, with a profile
    lb.width = 1280;
    lb.height = 960;
    lb.orientation = 6;
    lb.icc_profile = fake_icc_profile(2000);
    lb.chroma_subsampled = true;
    lb.quality = 85;
    JpegFixture lp;  // progressive, 4:4:4, upside down in big-endian EXIF
    lp.width = 1200;
    lp.height = 900;
    lp.orientation = 3;
    lp.big_endian_exif = true;
    lp.progressive = true;
    JpegFixture lx;  // plain: no EXIF, no profile
    lx.width = 1280;
    lx.height = 960;
    lx.chroma_subsampled = true;
    JpegFixture sb;
    sb.width = 640;
    sb.height = 480;
    sb.chroma_subsampled = true;
    sb.icc_profile = fake_icc_profile(600);
    JpegFixture sp;
    sp.width = 320;
    sp.height = 240;
    sp.orientation = 8;
    sp.progressive = true;
    return {
        {"lb", make_jpeg(lb), true, false, 750, 1000}, {"lp", make_jpeg(lp), true, true, 1000, 750},
        {"lx", make_jpeg(lx), true, false, 1000, 750}, {"sb", make_jpeg(sb), false, false, 0, 0},
        {"sp", make_jpeg(sp), false, true, 0, 0},
    };
}

const Source& source(const std::vector<Source>& sources, const std::string& tag) {
    for (const Source& s : sources) {
        if (s.tag == tag) return s;
    }
    throw std::logic_error("no source " + tag);
}

// One marker segment up to the first scan: where its 0xFF is, where its payload starts and how
// long the payload is.
struct SegmentAt {
    std::uint8_t marker;
    std::size_t at, payload, length;
};

std::vector<SegmentAt> header_segments(const std::string& jpeg) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(jpeg.at(i)); };
    std::vector<SegmentAt> segments;
    for (std::size_t i = 2;;) {
        if (byte(i) != 0xFF) throw std::logic_error("fixture JPEG without a marker where expected");
        const std::uint8_t marker = byte(i + 1);
        const std::size_t length = (byte(i + 2) << 8) | byte(i + 3);
        segments.push_back({marker, i, i + 4, length - 2});
        if (marker == 0xDA) return segments;
        i += 2 + length;
    }
}

SegmentAt first(const std::vector<SegmentAt>& segments, std::uint8_t a, std::uint8_t b = 0) {
    for (const SegmentAt& s : segments) {
        if (s.marker == a || (b != 0 && s.marker == b)) return s;
    }
    throw std::logic_error("fixture JPEG without the segment");
}

std::string flipped(std::string bytes, std::size_t offset, int bit) {
    bytes.at(offset) = static_cast<char>(bytes.at(offset) ^ (1 << bit));
    return bytes;
}

std::string hex(std::size_t offset) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[offset % 16]);
        offset /= 16;
    } while (offset != 0);
    return out;
}

// The frame marker and precision rewritten: SOF1 12-bit, SOF3 lossless, ...
std::string with_process(std::string jpeg, std::uint8_t marker, std::uint8_t precision) {
    const SegmentAt sof = first(header_segments(jpeg), 0xC0, 0xC2);
    jpeg[sof.at + 1] = static_cast<char>(marker);
    jpeg[sof.payload] = static_cast<char>(precision);
    return jpeg;
}

// A little-endian EXIF block: IFD0 said to be at `ifd0_offset`, though its bytes are always
// written right after the TIFF header, with `entries` claimed and one Orientation entry present.
std::string exif_block(std::uint32_t ifd0_offset, std::uint16_t entries, std::uint16_t orientation,
                       std::uint32_t next_ifd) {
    std::string tiff = "II*";
    tiff += '\0';
    auto u16 = [&](unsigned v) {
        tiff.push_back(static_cast<char>(v & 0xFF));
        tiff.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    u32(ifd0_offset);
    u16(entries);
    u16(0x0112);  // Orientation
    u16(3);       // SHORT
    u32(1);
    u16(orientation);
    u16(0);
    u32(next_ifd);
    return segment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

class Corpus {
  public:
    explicit Corpus(std::vector<Source> sources) : sources_(std::move(sources)) {}

    std::vector<BrokenCase> take() { return std::move(cases_); }

    void add(const std::string& group, const std::string& name, std::string bytes, unsigned allowed,
             std::string message = "", std::uint32_t width = 0, std::uint32_t height = 0) {
        cases_.push_back(
            {group, name + ".jpg", std::move(bytes), allowed, std::move(message), width, height});
    }

    // A failure of the probe (the header) is the library's message alone; a large source that
    // fails on its pixels goes through both routes; a small one is copied without a look.
    void add_pixel_fault(const std::string& group, const std::string& name, const Source& s,
                         std::string bytes, const std::string& message) {
        if (s.large) {
            add(group, name, std::move(bytes), kRefusal, kBothRoutes + message);
        } else {
            add(group, name, std::move(bytes), kCopy);
        }
    }

    void truncations() {
        for (const Source& s : sources_) {
            if (s.tag == "lx") continue;
            const auto segments = header_segments(s.bytes);
            const SegmentAt dqt = first(segments, 0xDB);
            const SegmentAt sof = first(segments, 0xC0, 0xC2);
            const SegmentAt sos = first(segments, 0xDA);
            const std::size_t scan = sos.payload + sos.length;
            const std::string& b = s.bytes;
            const std::string& cut_data = s.multi_scan ? kCutFile : kCutScan;
            add("cut short", "cut-in-dqt-" + s.tag, b.substr(0, dqt.payload + 10), kRefusal,
                kCutFile);
            add("cut short", "cut-in-sof-" + s.tag, b.substr(0, sof.payload + 4), kRefusal,
                kCutFile);
            for (const SegmentAt& app : segments) {
                if (app.marker != 0xE1 && app.marker != 0xE2) continue;
                const std::string what = app.marker == 0xE1 ? "exif" : "icc";
                add("cut short", "cut-in-" + what + "-" + s.tag,
                    b.substr(0, app.payload + app.length / 2), kRefusal, kCutFile);
                break;
            }
            add_pixel_fault("cut short", "cut-after-sos-" + s.tag, s, b.substr(0, scan), cut_data);
            add_pixel_fault("cut short", "cut-mid-scan-" + s.tag, s,
                            b.substr(0, (scan + b.size()) / 2), cut_data);
            // Only the EOI marker missing: the picture is whole, with one scan or many.
            const std::string before_eoi = b.substr(0, b.size() - 2);
            if (s.large) {
                add("cut short", "cut-before-eoi-" + s.tag, before_eoi, kPreview, "",
                    s.preview_width, s.preview_height);
            } else {
                add("cut short", "cut-before-eoi-" + s.tag, before_eoi, kCopy);
            }
            // Inside the data of the last scan, whose header has set the final precision of
            // every coefficient: what is missing is still missing.
            if (s.multi_scan) {
                const std::size_t last = b.rfind("\xFF\xDA");
                add_pixel_fault("cut short", "cut-in-last-scan-" + s.tag, s,
                                b.substr(0, (last + b.size()) / 2), kCutScan);
            }
        }
    }

    // Chosen bits of each kind of header segment, and a few drawn at random.
    void header_flips(std::mt19937& random) {
        for (const char* tag : {"lb", "lp", "sb"}) {
            const Source& s = source(sources_, tag);
            const auto segments = header_segments(s.bytes);
            const SegmentAt sof = first(segments, 0xC0, 0xC2);
            const SegmentAt dqt = first(segments, 0xDB);
            const SegmentAt dht = first(segments, 0xC4);
            const SegmentAt sos = first(segments, 0xDA);
            auto flip = [&](const std::string& what, std::size_t offset, int bit,
                            unsigned allowed = kAny, const std::string& message = "") {
                add("header bit flipped", "flip-" + what + "-" + s.tag,
                    flipped(s.bytes, offset, bit), allowed, message);
            };
            flip("sof-precision", sof.payload, 0, kRefusal, "Unsupported JPEG data precision 9");
            flip("sof-height-bit15", sof.payload + 1, 7);
            flip("sof-width-bit1", sof.payload + 4, 1);
            flip("sof-components", sof.payload + 5, 2);
            flip("sof-sampling", sof.payload + 7, 6);
            flip("sof-quant-table", sof.payload + 11, 1);
            flip("dqt-precision", dqt.payload, 4);
            for (int k = 0; k < 2; ++k) {
                const std::size_t at = dqt.payload + 1 + random() % 64;
                flip("dqt-" + hex(at), at, static_cast<int>(random() % 8));
            }
            flip("dht-class", dht.payload, 4);
            const std::size_t count = dht.payload + 1 + random() % 16;
            flip("dht-count-" + hex(count), count, static_cast<int>(random() % 8));
            const std::size_t symbol = dht.payload + 17 + random() % (dht.length - 17);
            flip("dht-symbol-" + hex(symbol), symbol, static_cast<int>(random() % 8));
            flip("sos-count", sos.payload, 0);
            flip("sos-component", sos.payload + 1, 2);
            flip("sos-tables", sos.payload + 2, 4);
            flip("sos-spectral", sos.payload + sos.length - 3, 3);
            flip("sos-approximation", sos.payload + sos.length - 1, 0);
        }
    }

    // Bits drawn at random between the first scan header and the EOI marker: scan data, and in
    // a progressive file also the headers of the later scans.
    void scan_flips(std::mt19937& random) {
        for (const Source& s : sources_) {
            if (s.tag == "lx") continue;
            const SegmentAt sos = first(header_segments(s.bytes), 0xDA);
            const std::size_t begin = sos.payload + sos.length;
            const std::size_t span = s.bytes.size() - 2 - begin;
            const int count = s.large ? 6 : 2;
            for (int k = 0; k < count; ++k) {
                const std::size_t at = begin + random() % span;
                add("scan data bit flipped", "flip-scan-" + hex(at) + "-" + s.tag,
                    flipped(s.bytes, at, static_cast<int>(random() % 8)),
                    s.large ? kPreview | kRefusal : kCopy);
            }
        }
    }

    void exif_blocks() {
        const Source& lx = source(sources_, "lx");
        const Source& sb = source(sources_, "sb");
        // Nothing readable: the picture stays as stored.
        auto unturned = [&](const std::string& name, const std::string& block) {
            add("hostile EXIF", name + "-lx", with_segments_after_app0(lx.bytes, block), kPreview,
                "", 1000, 750);
        };
        unturned("exif-ifd-past-end", exif_block(0x7FFFFFF0, 1, 6, 0));
        unturned("exif-orientation-0", exif_block(8, 1, 0, 0));
        unturned("exif-orientation-9", exif_block(8, 1, 9, 0));
        unturned("exif-orientation-65535", exif_block(8, 1, 65535, 0));
        unturned("exif-header-only", segment(0xE1, std::string("Exif\0\0II*\0", 10)));
        // What a reader makes of these is its own affair; any upright or unturned preview will do.
        add("hostile EXIF", "exif-huge-entry-count-lx",
            with_segments_after_app0(lx.bytes, exif_block(8, 0xFFFF, 6, 0)), kPreview);
        add("hostile EXIF", "exif-ifd-loop-lx",
            with_segments_after_app0(lx.bytes, exif_block(8, 1, 6, 8)), kPreview);
        // Too short to hold its own length: libjpeg's probe steps over it, the decoders' reader
        // of EXIF and ICC segments refuses it.
        add("hostile EXIF", "exif-segment-length-1-lx",
            with_segments_after_app0(lx.bytes, std::string("\xFF\xE1\x00\x01", 4)), kRefusal,
            "Apple ImageIO processing failed (3); fallback failed: Bogus marker length");
        add("hostile EXIF", "exif-orientation-65535-sb",
            with_segments_after_app0(sb.bytes, exif_block(8, 1, 65535, 0)), kCopy);
    }

    // Chunks that do not make a profile (numbered 0, one missing, one twice): the picture still
    // gives a preview.
    void icc_chunks() {
        const Source& lx = source(sources_, "lx");
        auto chunk = [](char sequence, char count) {
            return segment(
                0xE2, std::string("ICC_PROFILE\0", 12) + sequence + count + fake_icc_profile(300));
        };
        add("hostile ICC", "icc-chunk-0-of-0-lx", with_segments_after_app0(lx.bytes, chunk(0, 0)),
            kPreview, "", 1000, 750);
        add("hostile ICC", "icc-chunk-missing-lx",
            with_segments_after_app0(lx.bytes, chunk(1, 3) + chunk(3, 3)), kPreview, "", 1000, 750);
        add("hostile ICC", "icc-chunk-twice-lx",
            with_segments_after_app0(lx.bytes, chunk(1, 2) + chunk(1, 2)), kPreview, "", 1000, 750);
    }

    // Segments missing, doubled or of a process the decoder would misread.
    void structure() {
        const Source& lx = source(sources_, "lx");
        const auto segments = header_segments(lx.bytes);
        const SegmentAt sof = first(segments, 0xC0);
        const std::string sof_bytes = lx.bytes.substr(sof.at, 4 + sof.length);
        std::string no_sof = lx.bytes;
        no_sof.erase(sof.at, sof_bytes.size());
        std::string two_sof = lx.bytes;
        two_sof.insert(sof.at, sof_bytes);
        add("file structure", "soi-eoi-only", "\xFF\xD8\xFF\xD9", kRefusal,
            "JPEG datastream contains no image");
        add("file structure", "no-sof-lx", no_sof, kRefusal,
            "Invalid JPEG file structure: SOS before SOF");
        add("file structure", "two-sof-lx", two_sof, kRefusal,
            "Invalid JPEG file structure: two SOF markers");
        // Huffman-coded data read as arithmetic-coded: garbage or a refusal, never a crash.
        add("file structure", "sof9-arithmetic-lx", with_process(lx.bytes, 0xC9, 8),
            kPreview | kRefusal);
    }

    // Legal but rare layouts (chroma finer than luma, factors of 3, ten blocks per MCU) at an
    // odd size, so MCUs overhang both edges: whole files, each must give a preview.
    void unusual_sampling() {
        struct Layout {
            const char* name;
            int luma_h, luma_v, chroma_h, chroma_v;
            bool progressive;
        };
        const Layout layouts[] = {
            {"y11-c22", 1, 1, 2, 2, false},
            {"y11-c21", 1, 1, 2, 1, false},
            {"y12-c21", 1, 2, 2, 1, false},
            {"y31-c11", 3, 1, 1, 1, false},
            {"y13-c11", 1, 3, 1, 1, false},
            {"y42-c11", 4, 2, 1, 1, false},
            {"y22-c12", 2, 2, 1, 2, false},
            {"y11-c22-progressive", 1, 1, 2, 2, true},
            {"y31-c11-progressive", 3, 1, 1, 1, true},
        };
        for (const Layout& l : layouts) {
            JpegFixture f = oriented_fixture(901, 1203, 5, false);
            f.luma_h_sampling = l.luma_h;
            f.luma_v_sampling = l.luma_v;
            f.chroma_h_sampling = l.chroma_h;
            f.chroma_v_sampling = l.chroma_v;
            f.progressive = l.progressive;
            add("unusual chroma sampling", std::string("sampling-") + l.name, make_jpeg(f),
                kPreview, "", 749, 1000);
            cases_.back().quadrants = true;
        }
    }

    void frame_sizes() {
        const Source& lx = source(sources_, "lx");
        const Source& lp = source(sources_, "lp");
        const Source& sb = source(sources_, "sb");
        const std::string too_big = "Maximum supported image dimension is 65500 pixels";
        const std::string empty = "Empty JPEG image (DNL not supported)";
        add("impossible frame size", "frame-65535x65535-lx",
            with_frame_size(lx.bytes, 65535, 65535), kRefusal, too_big);
        add("impossible frame size", "frame-65535x65535-lp",
            with_frame_size(lp.bytes, 65535, 65535), kRefusal, too_big);
        // The largest frame libjpeg takes: a baseline one decodes at 1/8 within the budget and
        // runs out of data; a progressive one needs 25 GB of coefficients and is refused first.
        add("impossible frame size", "frame-65500x65500-lx",
            with_frame_size(lx.bytes, 65500, 65500), kRefusal, kBothRoutes + kCutScan);
        add("impossible frame size", "frame-65500x65500-lp",
            with_frame_size(lp.bytes, 65500, 65500), kRefusal,
            kBothRoutes + "The image is too large to decode: 65500 x 65500 pixels");
        add("impossible frame size", "frame-0x960-lx", with_frame_size(lx.bytes, 0, 960), kRefusal,
            empty);
        add("impossible frame size", "frame-1280x0-lx", with_frame_size(lx.bytes, 1280, 0),
            kRefusal, empty);
        add("impossible frame size", "frame-0x480-sb", with_frame_size(sb.bytes, 0, 480), kRefusal,
            empty);
    }

    void processes() {
        for (const char* tag : {"lx", "sb"}) {
            const Source& s = source(sources_, tag);
            const std::string suffix = std::string("-") + tag;
            add("12-bit or lossless", "sof1-12bit" + suffix, with_process(s.bytes, 0xC1, 12),
                kRefusal, "Unsupported JPEG data precision 12");
            add("12-bit or lossless", "sof3-lossless" + suffix, with_process(s.bytes, 0xC3, 8),
                kRefusal, "Unsupported JPEG process: SOF type 0xc3");
            // Extended sequential with 8 bits is plain JPEG to the decoder.
            add("12-bit or lossless", "sof1-8bit" + suffix, with_process(s.bytes, 0xC1, 8),
                s.large ? kPreview : kCopy, "", s.preview_width, s.preview_height);
        }
    }

    void not_jpeg() {
        add("not a JPEG", "empty", "", kRefusal, "Empty input file");
        add("not a JPEG", "png-named", tiny_png(), kRefusal,
            "Not a JPEG file: starts with 0x89 0x50");
        add("not a JPEG", "gif-named", tiny_gif(), kRefusal,
            "Not a JPEG file: starts with 0x47 0x49");
    }

  private:
    std::vector<Source> sources_;
    std::vector<BrokenCase> cases_;
};

}  // namespace

std::vector<GoodImage> corpus_sources() {
    std::vector<GoodImage> good;
    for (Source& s : make_sources())
        good.push_back({"good-" + s.tag + ".jpg", std::move(s.bytes)});
    return good;
}

std::vector<BrokenCase> broken_corpus() {
    Corpus corpus(make_sources());
    std::mt19937 random(20261216);  // its output is fixed by the standard: the same everywhere
    corpus.truncations();
    corpus.header_flips(random);
    corpus.scan_flips(random);
    corpus.exif_blocks();
    corpus.icc_chunks();
    corpus.unusual_sampling();
    corpus.structure();
    corpus.frame_sizes();
    corpus.processes();
    corpus.not_jpeg();
    return corpus.take();
}

}  // namespace zorv::test
