// JPEG decoding and encoding on libjpeg-turbo: planes, scales, metadata, limits, failures, and
// what the encoder writes.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "image/file_stream.h"
#include "image/frame_order.h"
#include "image/jpeg_decode.h"
#include "image/jpeg_encode.h"
#include "image/jpeg_metadata.h"
#include "support/hostile_jpeg.h"
#include "support/jpeg_fixture.h"
#include "support/jpeg_markers.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace zorv::image {
namespace {
using test::JpegFixture;
using test::TempDir;

// Walks the pixels row by row and takes one byte from each plane in plane order, giving packed
// RGBRGB bytes that compare directly with a reference decoder's output. Every plane is indexed
// with the picture's own coordinates, so all of them must be full size; reduced chroma planes
// don't fit here.
std::vector<std::uint8_t> interleaved(const Picture& picture) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        for (std::uint32_t x = 0; x < picture.width(); ++x) {
            for (const Plane& p : picture.planes)
                out.push_back(p.row(y)[x]);
        }
    }
    return out;
}

// The stream lives just for this call, so nothing the tests read from the result may refer back to
// it. Failures of the decode itself are handed to the caller, because many tests expect one and
// check its stage or message.
tl::expected<DecodedJpeg, JpegFailure> decode_file(const std::filesystem::path& path,
                                                   JpegDecodeOptions options = {}) {
    auto file = InputFile::open(path, 8192);
    EXPECT_TRUE(file) << file.error();
    return decode_jpeg(*file, options);
}

// Sets the frame size in the SOF segment.
TEST(ReadJpegSize, HeaderOnly) {
    TempDir dir;
    JpegFixture f;
    f.width = 640;
    f.height = 480;
    // Orientation 6 stands for a quarter turn, so a reader that applied it would report 480 x 640.
    // The unequal sides make such a swap visible.
    f.orientation = 6;
    test::write_jpeg(dir / "a.jpg", f);
    auto file = InputFile::open(dir / "a.jpg", 8192);
    ASSERT_TRUE(file);
    const auto size = read_jpeg_size(*file);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, (Size{640, 480}));  // stored size: orientation does not turn it
}

TEST(ReadJpegSize, FailuresAreLibjpegMessages) {
    TempDir dir;
    // The explicit length of 16 is needed because the text holds NUL bytes; without it the string
    // would end after the 8-byte PNG signature.
    test::write_bytes(dir / "png.jpg", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
    test::write_bytes(dir / "empty.jpg", "");
    // Forty bytes keep the JPEG signature but stop inside the header, so the failure is a
    // premature end and not the "Not a JPEG file" message.
    test::write_bytes(dir / "cut.jpg", test::make_jpeg({}).substr(0, 40));
    auto size_of = [&](const char* name) {
        auto file = InputFile::open(dir / name, 8192);
        EXPECT_TRUE(file);
        return read_jpeg_size(*file);
    };
    EXPECT_EQ(size_of("png.jpg").error(), "Not a JPEG file: starts with 0x89 0x50");
    EXPECT_EQ(size_of("empty.jpg").error(), "Empty input file");
    EXPECT_EQ(size_of("cut.jpg").error(), "Premature end of JPEG file");
    EXPECT_EQ(InputFile::open(dir / "missing.jpg", 8192).error(),
              "No such file or directory (os error 2)");
    // No a.jpg is written to this directory, so the missing parent gives error 2 as well. If a.jpg
    // were a regular file, the system would answer "not a directory" instead.
    EXPECT_EQ(InputFile::open(dir / "a.jpg" / "b", 8192).error(),
              "No such file or directory (os error 2)");
}

TEST(DecodeJpeg, RgbMatchesAnIndependentDecode) {
    TempDir dir;
    JpegFixture f;
    // Neither side is a multiple of 8 (123 = 15 x 8 + 3, 77 = 9 x 8 + 5), so the blocks at the
    // right and bottom edges are partly padding that must be cropped.
    f.width = 123;
    f.height = 77;
    f.chroma_subsampled = true;
    test::write_jpeg(dir / "a.jpg", f);
    JpegDecodeOptions options;
    options.rgb = true;
    const auto decoded = decode_file(dir / "a.jpg", options);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->picture.model, ColorModel::Rgb);
    EXPECT_EQ(decoded->stored, (Size{123, 77}));
    ASSERT_EQ(decoded->picture.planes.size(), 3u);
    // Exact equality, not a similarity score: chroma upsampling and colour conversion have to
    // agree with the reference to the last bit.
    EXPECT_EQ(interleaved(decoded->picture), test::decode_jpeg_file(dir / "a.jpg").rgb);
}

TEST(DecodeJpeg, RawPlanesAtAReducedScaleKeepTheirGeometry) {
    TempDir dir;
    JpegFixture f;
    f.width = 203;
    f.height = 101;
    f.chroma_subsampled = true;
    test::write_jpeg(dir / "a.jpg", f);
    JpegDecodeOptions options;
    // Two eighths is a quarter of the stored size. Sample counts round up (203 / 4 = 50.75 gives
    // 51 columns, 101 / 4 = 25.25 gives 26 rows), while the extents keep the fraction. They say
    // how much of the last column and row the picture really covers.
    options.scale_eighths = 2;
    const auto decoded = decode_file(dir / "a.jpg", options);
    ASSERT_TRUE(decoded) << decoded.error().message;
    const Picture& p = decoded->picture;
    EXPECT_EQ(p.model, ColorModel::YCbCr);
    ASSERT_EQ(p.planes.size(), 3u);
    EXPECT_EQ(p.planes[0].width, 51u);  // ceil(203 / 4)
    EXPECT_EQ(p.planes[0].height, 26u);
    EXPECT_DOUBLE_EQ(p.planes[0].extent_width, 50.75);
    EXPECT_DOUBLE_EQ(p.planes[0].extent_height, 25.25);
    for (int c = 1; c < 3; ++c) {
        // libjpeg scales chroma up in the DCT, so it comes out at the luma's size here.
        EXPECT_DOUBLE_EQ(p.planes[c].extent_width, 50.75);
        EXPECT_DOUBLE_EQ(p.planes[c].extent_height, 25.25);
    }
}

TEST(DecodeJpeg, GreyGivesOnePlaneOrThreeEqualOnes) {
    TempDir dir;
    JpegFixture f;
    f.color = test::FixtureColor::Grey;
    test::write_jpeg(dir / "g.jpg", f);
    // With default options a grey file stays a single plane; asking for RGB below repeats that
    // plane three times. The raw result then serves as the reference for all three.
    const auto raw = decode_file(dir / "g.jpg");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->picture.model, ColorModel::Grey);
    EXPECT_EQ(raw->picture.planes.size(), 1u);
    JpegDecodeOptions options;
    options.rgb = true;
    const auto rgb = decode_file(dir / "g.jpg", options);
    ASSERT_TRUE(rgb);
    ASSERT_EQ(rgb->picture.planes.size(), 3u);
    for (std::uint32_t y = 0; y < f.height; ++y) {
        for (std::uint32_t x = 0; x < f.width; ++x) {
            // ASSERT stops at the first differing sample, so one wrong plane doesn't print a
            // failure for each pixel.
            ASSERT_EQ(rgb->picture.planes[0].row(y)[x], raw->picture.planes[0].row(y)[x]);
            ASSERT_EQ(rgb->picture.planes[1].row(y)[x], raw->picture.planes[0].row(y)[x]);
            ASSERT_EQ(rgb->picture.planes[2].row(y)[x], raw->picture.planes[0].row(y)[x]);
        }
    }
}

TEST(DecodeJpeg, AdobeCmykBecomesRgb) {
    TempDir dir;
    JpegFixture f;
    f.color = test::FixtureColor::Cmyk;  // inverted C = R, M = G, Y = B, no black
    f.quality = 100;
    test::write_jpeg(dir / "c.jpg", f);
    // Both settings must give the Rgb model: a CMYK file has no YCbCr planes to hand out raw, so
    // it is converted even when RGB wasn't asked for.
    for (const bool rgb : {false, true}) {
        JpegDecodeOptions options;
        options.rgb = rgb;
        const auto decoded = decode_file(dir / "c.jpg", options);
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(decoded->picture.model, ColorModel::Rgb);
        std::vector<std::uint8_t> expected;
        for (std::uint32_t y = 0; y < f.height; ++y) {
            for (std::uint32_t x = 0; x < f.width; ++x) {
                // Rebuilds the picture the fixture is expected to hold: red rises from 0 at the
                // left edge to 255 at the right, green does the same from top to bottom, and blue
                // is 255 in a top-left patch and 40 elsewhere. A change to the fixture's pattern
                // has to be repeated here.
                const test::Rgb c = {
                    static_cast<std::uint8_t>(x * 255 / (f.width - 1)),
                    static_cast<std::uint8_t>(y * 255 / (f.height - 1)),
                    static_cast<std::uint8_t>((x < f.width / 3 && y < f.height / 4) ? 255 : 40)};
                expected.insert(expected.end(), c.begin(), c.end());
            }
        }
        // JPEG loses detail even at quality 100, so closeness is measured instead of equality. 35
        // dB corresponds to a root mean square error of about 4.5 levels out of 255.
        EXPECT_GE(test::psnr(interleaved(decoded->picture), expected), 35.0);
    }
}

TEST(DecodeJpeg, IccProfileAndOrientation) {
    TempDir dir;
    JpegFixture f;
    // A segment carries at most 65,533 bytes of payload, and 14 of them go to the ICC signature,
    // sequence number and count. That leaves 65,519 for the profile, and 150,000 = 2 x 65,519 +
    // 18,962, so the decoder has to join three pieces in order.
    f.icc_profile = test::fake_icc_profile(150000);  // spans three APP2 segments
    f.orientation = 8;
    f.big_endian_exif = true;
    test::write_jpeg(dir / "a.jpg", f);
    const auto decoded = decode_file(dir / "a.jpg");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->icc_profile, f.icc_profile);
    EXPECT_EQ(decoded->orientation, 8);

    // The default fixture shows what is reported when there is nothing to apply: an empty profile
    // and orientation 1, which means upright. Neither case is an error.
    test::write_jpeg(dir / "plain.jpg", {});
    const auto plain = decode_file(dir / "plain.jpg");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->icc_profile.empty());
    EXPECT_EQ(plain->orientation, 1);
}

TEST(DecodeJpeg, HugeHeaderIsRefusedBeforeAnyLargeAllocation) {
    TempDir dir;
    // Only the size in the header is changed; the scan data still belongs to a small picture.
    // 60,000 is below libjpeg's own limit of 65,500 per side, so the header is accepted and the
    // refusal has to come from the decoder's size check. As RGB the frame would take 60,000 x
    // 60,000 x 3 bytes, or 10.8 GB.
    test::write_bytes(dir / "huge.jpg", test::with_frame_size(test::make_jpeg({}), 60000, 60000));
    JpegDecodeOptions options;
    options.rgb = true;
    const auto decoded = decode_file(dir / "huge.jpg", options);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().stage, JpegFailure::Stage::Pixels);
    EXPECT_EQ(decoded.error().message, "The image is too large to decode: 60000 x 60000 pixels");
}

TEST(DecodeJpeg, HugeHeaderAtReducedScaleFailsCleanly) {
    TempDir dir;
    // A progressive file needs coefficient storage for the whole frame whatever the output scale,
    // while a baseline file can be decoded a few rows at a time. The same false size therefore
    // reaches its failure by two different routes.
    JpegFixture progressive;
    progressive.progressive = true;
    test::write_bytes(dir / "baseline.jpg",
                      test::with_frame_size(test::make_jpeg({}), 60000, 60000));
    test::write_bytes(dir / "progressive.jpg",
                      test::with_frame_size(test::make_jpeg(progressive), 60000, 60000));
    for (const char* name : {"baseline.jpg", "progressive.jpg"}) {
        JpegDecodeOptions options;
        options.min_long_edge = 1000;  // 1/8: 7500 x 7500 is within the limit
        const auto decoded = decode_file(dir / name, options);
        // The two files may fail for different reasons, so the exact message is left open. What is
        // fixed is that the failure belongs to the pixel stage and says something.
        ASSERT_FALSE(decoded) << name;
        EXPECT_EQ(decoded.error().stage, JpegFailure::Stage::Pixels) << name;
        EXPECT_FALSE(decoded.error().message.empty()) << name;
    }
}

TEST(DecodeJpeg, TruncatedOrCorruptDataFailsInsteadOfTurningGrey) {
    TempDir dir;
    JpegFixture f;
    f.width = 256;
    f.height = 256;
    const std::string jpeg = test::make_jpeg(f);
    test::write_bytes(dir / "cut.jpg", jpeg.substr(0, jpeg.size() * 2 / 3));
    std::string marked = jpeg;
    // FF D3 is a restart marker, placed in the middle of the file so that it falls inside the
    // entropy-coded data.
    marked.insert(marked.size() / 2, "\xFF\xD3", 2);  // a restart marker where none belongs
    test::write_bytes(dir / "marked.jpg", marked);
    for (const bool rgb : {false, true}) {
        JpegDecodeOptions options;
        options.rgb = rgb;
        const auto cut = decode_file(dir / "cut.jpg", options);
        ASSERT_FALSE(cut);
        // libjpeg itself treats this as a warning, fills the missing blocks and carries on. The
        // decoder has to turn the warning into a failure that carries its text.
        EXPECT_EQ(cut.error().message, "Corrupt JPEG data: premature end of data segment");
        const auto bad = decode_file(dir / "marked.jpg", options);
        ASSERT_FALSE(bad);
        // rfind with position 0 is a starts-with test. The rest of the message is left open
        // because it depends on how libjpeg trips over the stray marker.
        EXPECT_EQ(bad.error().message.rfind("Corrupt JPEG data", 0), 0u) << bad.error().message;
    }
}

// Baseline and progressive alike: when every scan is there, the EOI marker changes nothing.
TEST(DecodeJpeg, MissingEndMarkerAloneIsHarmless) {
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        TempDir dir;
        JpegFixture f;
        f.width = 256;
        f.height = 256;
        f.progressive = progressive;
        const std::string jpeg = test::make_jpeg(f);
        // Checked first so that cutting two bytes removes exactly the end marker and no picture
        // data.
        ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
        test::write_bytes(dir / "no-eoi.jpg", jpeg.substr(0, jpeg.size() - 2));
        JpegDecodeOptions options;
        options.rgb = true;
        const auto decoded = decode_file(dir / "no-eoi.jpg", options);
        ASSERT_TRUE(decoded) << decoded.error().message;
        test::write_bytes(dir / "whole.jpg", jpeg);
        // The pixels must equal a reference decode of the complete file, so a decoder that
        // accepted the cut file but filled in part of it would still fail here.
        EXPECT_EQ(interleaved(decoded->picture), test::decode_jpeg_file(dir / "whole.jpg").rgb);
    }
}

TEST(DecodeJpeg, ProgressiveFileMissingItsLastScansFails) {
    TempDir dir;
    JpegFixture f;
    f.width = 256;
    f.height = 256;
    f.progressive = true;
    const std::string jpeg = test::make_jpeg(f);
    // FF DA opens a scan. Inside entropy-coded data an FF byte is followed by a stuffed 00, so the
    // last match is a real scan header. Cutting there leaves the earlier scans whole: no block is
    // damaged, and the loss shows only because the file ends without its remaining scans.
    const std::size_t last_scan = jpeg.rfind("\xFF\xDA");
    ASSERT_NE(last_scan, std::string::npos);
    test::write_bytes(dir / "cut.jpg", jpeg.substr(0, last_scan));  // ends between two scans
    for (const bool rgb : {false, true}) {
        JpegDecodeOptions options;
        options.rgb = rgb;
        const auto decoded = decode_file(dir / "cut.jpg", options);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().message, "Premature end of JPEG file");
    }
}

// --- hostile files ---

TEST(DecodeJpeg, MoreScansThanAnyEncoderWritesAreRefusedBeforeDecoding) {
    TempDir dir;
    const std::size_t own_scans = test::sos_count(test::progressive_with_extra_scans(0));
    // The cases below subtract own_scans from kMaxScans in unsigned arithmetic. Without this check
    // a fixture with more scans than the limit would wrap round to a huge count.
    ASSERT_LT(own_scans, kMaxScans);
    struct Case {
        const char* name;
        std::string bytes;
        bool refused;
    };
    // The helper's argument counts scans added to the fixture's own, so the subtraction makes the
    // total come out at 20,000.
    std::string hostile = test::progressive_with_extra_scans(20000 - own_scans);
    const Case cases[] = {
        {"at-limit.jpg", test::progressive_with_extra_scans(kMaxScans - own_scans), false},
        {"over-limit.jpg", test::progressive_with_extra_scans(kMaxScans + 1 - own_scans), true},
        {"hostile.jpg", hostile, true},
        // Damaged: the file ends in the middle of its scans.
        {"hostile-cut.jpg", hostile.substr(0, hostile.size() * 3 / 4), true},
    };
    for (const Case& c : cases) {
        test::write_bytes(dir / c.name, c.bytes);
        for (const bool rgb : {false, true}) {
            JpegDecodeOptions options;
            options.rgb = rgb;
            // Gives the two output forms different size requests, so the scan limit is tested
            // under two setups.
            options.min_long_edge = rgb ? 0 : 16;
            const auto decoded = decode_file(dir / c.name, options);
            if (!c.refused) {
                EXPECT_TRUE(decoded) << c.name << ": " << decoded.error().message;
                continue;
            }
            // The cut file must fail in the same way as the whole one. Three quarters of 20,000
            // scans is still far above the limit, and the scan count has to be judged before the
            // missing end is noticed.
            ASSERT_FALSE(decoded) << c.name;
            EXPECT_EQ(decoded.error().stage, JpegFailure::Stage::Pixels);
            EXPECT_EQ(decoded.error().message, too_many_scans_message()) << c.name;
        }
    }
    // The cases above compare with this function's own result, so this is the place where the
    // wording itself is pinned.
    EXPECT_EQ(too_many_scans_message(),
              "The image is stored in more than 200 scans, more than any camera or editor writes; "
              "the file is damaged. Export it again.");
}

TEST(DecodeJpeg, ScanMarkersInsideSegmentsAreNotCounted) {
    TempDir dir;
    std::string jpeg = test::progressive_with_extra_scans(0);
    std::string fake_scans;
    // Each of the two segments gets twice the limit in SOS codes, so counting the inside of just
    // one would already refuse the file. A correct count has to step over segments by their length
    // instead of searching for FF DA.
    for (std::size_t i = 0; i < kMaxScans * 2; ++i)
        fake_scans += "\xFF\xDA";
    // A comment after the last scan and an APP1 block before the first, full of SOS codes.
    jpeg.insert(jpeg.size() - 2, test::segment(0xFE, fake_scans));
    jpeg = test::with_segments_after_app0(jpeg, test::segment(0xE1, "XMP\0" + fake_scans));
    test::write_bytes(dir / "a.jpg", jpeg);
    JpegDecodeOptions options;
    options.rgb = true;
    const auto decoded = decode_file(dir / "a.jpg", options);
    EXPECT_TRUE(decoded) << decoded.error().message;
}

// What the decoder keeps of a file's APP1 and APP2 segments, read straight from libjpeg.
struct KeptMarkers {
    int app1 = 0, app2 = 0;
    // Adds up the payloads of all saved markers, not just the two kinds counted above, so anything
    // else that was kept would show here too.
    std::size_t bytes = 0;
    std::string first_app1;
};

// Kept apart from its caller and given plain pointers because libjpeg errors leave by longjmp,
// which must not skip the destructors of C++ objects. Returns false when libjpeg raised an error;
// the trap then holds the message.
bool read_header_keeping_metadata(jpeg_decompress_struct* cinfo, JpegTrap* trap,
                                  const std::string* bytes) {
    cinfo->err = install_jpeg_trap(*trap);
    // Has to be armed before the first libjpeg call, since even creating the decompressor can
    // raise an error. The jump target is valid only while this function is running.
    if (setjmp(trap->jump)) return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
    // Must stand between create and read: creating the decompressor resets its marker settings,
    // and markers are saved while the header is being read, so a later call would come too late.
    keep_used_metadata(cinfo);
    jpeg_read_header(cinfo, TRUE);
    return true;
}

KeptMarkers kept_markers(const std::string& bytes) {
    // Zeroed so that the destroy call below is harmless even if the decompressor was not fully
    // created.
    jpeg_decompress_struct cinfo{};
    JpegTrap trap{};
    const bool read = read_header_keeping_metadata(&cinfo, &trap, &bytes);
    EXPECT_TRUE(read) << trap.message;
    KeptMarkers kept;
    // The saved markers live in memory owned by cinfo, so everything needed is copied out before
    // the destroy call. After a failed read the list is not walked at all.
    for (jpeg_saved_marker_ptr m = read ? cinfo.marker_list : nullptr; m != nullptr; m = m->next) {
        kept.bytes += m->data_length;
        // The marker test comes first, so the counter moves for APP1 alone, and its old value of 0
        // picks out the first one.
        if (m->marker == JPEG_APP0 + 1 && kept.app1++ == 0)
            kept.first_app1.assign(reinterpret_cast<const char*>(m->data), m->data_length);
        if (m->marker == JPEG_APP0 + 2) ++kept.app2;
    }
    jpeg_destroy_decompress(&cinfo);
    return kept;
}

TEST(DecodeJpeg, OnlyTheFirstExifBlockAndTheIccChunksAreKept) {
    TempDir dir;
    JpegFixture sideways;
    sideways.orientation = 6;
    sideways.icc_profile = test::fake_icc_profile(100000);  // two ICC chunks
    const std::string base = test::make_jpeg(sideways);
    // Ahead of the fixture's own EXIF block (orientation 6) and profile: 600 segments of XMP
    // and of APP2 data that is not a profile, 35 MB in all.
    const std::string xmp = test::segment(
        0xE1, "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') + std::string(60000, 'x'));
    // Shares the APP2 marker with profile chunks but lacks their signature, so a filter that goes
    // by the marker code alone would keep it.
    const std::string not_icc = test::segment(0xE2, "MPF" + std::string(60000, 'm'));
    std::string junk;
    for (int i = 0; i < 600; ++i)
        junk += i % 2 == 0 ? xmp : not_icc;
    std::string jpeg = test::with_segments_after_app0(base, junk);
    // A second EXIF block (orientation 3) after the first: ignored.
    JpegFixture upside_down;
    upside_down.orientation = 3;
    const std::string other = test::make_jpeg(upside_down);
    // Two length bytes stand directly before "Exif", and the FF E1 marker stands before those, so
    // the segment starts at exif_at - 4. The big-endian length counts its own two bytes but not
    // the marker, hence the + 2 when copying: a length of 34 means 36 bytes in the file.
    const std::size_t exif_at = other.find("Exif");
    const std::size_t exif_length = (static_cast<unsigned char>(other[exif_at - 2]) << 8) |
                                    static_cast<unsigned char>(other[exif_at - 1]);
    jpeg.insert(jpeg.find("\xFF\xDB"), other.substr(exif_at - 4, exif_length + 2));

    const KeptMarkers kept = kept_markers(jpeg);
    EXPECT_EQ(kept.app1, 1);
    EXPECT_EQ(kept.app2, 2);
    // The 100,000-byte profile plus 14 bytes for each of its two chunks makes 100,028, which
    // leaves room for one small EXIF block. A single 60 KB junk segment would already break the
    // bound.
    EXPECT_LT(kept.bytes, 110000u);
    EXPECT_EQ(kept.first_app1.substr(0, 6), std::string("Exif\0\0", 6));

    test::write_bytes(dir / "a.jpg", jpeg);
    const auto decoded = decode_file(dir / "a.jpg");
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->orientation, 6);
    EXPECT_EQ(decoded->icc_profile, sideways.icc_profile);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimitWorks = false;  // the sanitizers reserve terabytes up front
#elif !defined(__linux__)
constexpr bool kAddressSpaceLimitWorks = false;  // macOS does not enforce RLIMIT_AS
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif

// Finds the line of the form "VmSize:   5120 kB", skips the seven characters of the label and lets
// stoul pass over the blanks and stop at the unit; 5120 kB gives 5,242,880 bytes. Returns 0 when
// there is no such line.
std::size_t address_space_in_use() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;  // kB
    }
    return 0;
}

// Decodes in a child process whose address space may grow by `headroom` bytes at most.
bool decodes_within(const std::filesystem::path& path, std::size_t headroom) {
    // The limit applies to a whole process, so it is set in a child and the test runner keeps its
    // own.
    const pid_t child = ::fork();
    if (child == 0) {
        // RLIMIT_AS counts everything already mapped, including what the child inherited, so the
        // headroom is added to the current use.
        const rlimit limit{address_space_in_use() + headroom, RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &limit);
        auto file = InputFile::open(path, 8192);
        const bool decoded = file && decode_jpeg(*file, {});
        ::_exit(decoded ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child reports through its exit code: 0 for a successful decode and 1 for a refused one.
    // A child killed by a signal, for instance after an uncaught allocation failure, counts as a
    // failure too. It ends with _exit, so the test framework's exit handlers and buffers don't run
    // twice.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(DecodeJpeg, PilesOfMetadataAreNotHeldInMemory) {
    if (!kAddressSpaceLimitWorks) GTEST_SKIP() << "no address-space limit here";
    TempDir dir;
    const std::string xmp = test::segment(
        0xE1, "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') + std::string(65000, 'x'));
    {
        // 2,000 APP1 segments, 130 MB, written piece by piece after the fixture's APP0.
        const std::string jpeg = test::with_segments_after_app0(test::make_jpeg({}), "");
        // The two start bytes and the two marker bytes come before the length at offsets 4 and 5,
        // and the length counts itself. APP0 therefore ends at 4 + length, which is 20 for a
        // length of 16.
        const std::size_t app0_end =
            4 + ((static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5]));
        // Writing in pieces avoids a 130 MB string in this process, which could enlarge the
        // address space the child inherits and so loosen its limit. The enclosing block closes the
        // file before a child reads it.
        std::ofstream out(dir / "a.jpg", std::ios::binary);
        out.write(jpeg.data(), static_cast<std::streamsize>(app0_end));
        for (int i = 0; i < 2000; ++i)
            out.write(xmp.data(), static_cast<std::streamsize>(xmp.size()));
        out.write(jpeg.data() + app0_end, static_cast<std::streamsize>(jpeg.size() - app0_end));
        ASSERT_TRUE(out.good());
    }
    test::write_jpeg(dir / "plain.jpg");
    // The control: an ordinary file must decode within 64 MiB. A failure of the next check then
    // points to the metadata, whose 130 MB could not fit if it were held.
    ASSERT_TRUE(decodes_within(dir / "plain.jpg", std::size_t{64} << 20));
    EXPECT_TRUE(decodes_within(dir / "a.jpg", std::size_t{64} << 20));
}

TEST(DecodeJpeg, IccChunksAreKeptUpToTheirMaximum) {
    std::string chunks;
    for (int i = 0; i < 300; ++i) {
        // Signature, sequence number, count: a made-up profile of 300 claimed chunks.
        chunks += test::segment(
            0xE2, std::string("ICC_PROFILE\0", 12) + '\1' + '\1' + std::string(1000, 'p'));
    }
    const KeptMarkers kept =
        kept_markers(test::with_segments_after_app0(test::make_jpeg({}), chunks));
    // Looks at the saved markers instead of a decoded profile, because chunks that all carry the
    // same sequence number don't form one. What matters is that saving stops at the cap although
    // 300 segments are offered.
    EXPECT_EQ(kept.app2, kMaxIccChunks);
    EXPECT_EQ(kept.app1, 0);
}

// The memory a decode reserves, measured on an unlimited budget.
std::size_t decode_need(const std::filesystem::path& path, const JpegDecodeOptions& options) {
    MemoryBudget roomy(std::size_t{1} << 40);
    // Works on a copy so that the caller's options don't keep a pointer to the local budget after
    // this function returns.
    JpegDecodeOptions measured = options;
    measured.budget = &roomy;
    const auto decoded = decode_file(path, measured);
    EXPECT_TRUE(decoded) << decoded.error().message;
    return roomy.peak();
}

// A complete progressive 4:4:4 picture needs its whole coefficient buffer; whether the budget
// holds it is decided from the header, so a complete and a truncated copy get the same answer
// when it does not, and only the truncated one fails, naming the damage, when it does.
TEST(DecodeJpeg, ProgressiveSizeIsJudgedFirstForCompleteAndTruncatedFiles) {
    TempDir dir;
    JpegFixture f;
    f.width = 1024;
    f.height = 768;
    f.progressive = true;
    const std::string jpeg = test::make_jpeg(f);
    test::write_bytes(dir / "whole.jpg", jpeg);
    test::write_bytes(dir / "cut.jpg", jpeg.substr(0, jpeg.size() / 2));
    for (const bool rgb : {false, true}) {
        JpegDecodeOptions options;
        options.rgb = rgb;
        options.min_long_edge = rgb ? 0 : 100;
        // 1024 / 8 = 128 by 768 / 8 = 96 gives 12,288 blocks per component. Each block holds 64
        // two-byte coefficients, or 128 bytes, so three components take 4,718,592 bytes.
        const std::size_t need = decode_need(dir / "whole.jpg", options);
        // 1024 x 768 4:4:4: 36,864 blocks of 128 bytes per component, in the need.
        EXPECT_GT(need, 3u * 12288u * 128u);

        // One byte apart, so the edge is tested exactly: a budget equal to the need is enough, and
        // one byte less is refused.
        MemoryBudget tight(need - 1), enough(need);
        options.budget = &tight;
        for (const char* name : {"whole.jpg", "cut.jpg"}) {
            const auto refused = decode_file(dir / name, options);
            ASSERT_FALSE(refused) << name;
            EXPECT_EQ(refused.error().message,
                      "The image is too large to decode: 1024 x 768 pixels");
        }
        options.budget = &enough;
        EXPECT_TRUE(decode_file(dir / "whole.jpg", options));
        const auto damaged = decode_file(dir / "cut.jpg", options);
        ASSERT_FALSE(damaged);
        EXPECT_EQ(damaged.error().message, "Premature end of JPEG file");
        EXPECT_EQ(enough.reserved(), 0u);  // everything given back
    }
}

// A 150-megapixel progressive 4:4:4 frame (Phase One IQ4) fits the budget: the decoder gets
// its 0.9 GB of coefficient buffers (no "Backing store not supported"), so this file fails
// only where its data ends.
TEST(DecodeJpeg, MediumFormatProgressiveFrameFitsTheBudget) {
    TempDir dir;
    JpegFixture f;
    f.progressive = true;
    // The header claims 14,204 x 10,652 while the scans are those of the small fixture. At three
    // components of two bytes per coefficient the buffers take about 908 MB.
    test::write_bytes(dir / "iq4.jpg", test::with_frame_size(test::make_jpeg(f), 14204, 10652));
    JpegDecodeOptions options;
    options.min_long_edge = 1000;
    const auto decoded = decode_file(dir / "iq4.jpg", options);
    ASSERT_FALSE(decoded);
    // Complaining about the data, not about the size, shows that the size check passed and that
    // the coefficient buffers were granted under the default budget.
    EXPECT_EQ(decoded.error().message, "Corrupt JPEG data: premature end of data segment");
}

TEST(DecodeJpeg, FullDecodeTooLargeForTheBudgetFallsBackToAReducedScale) {
    TempDir dir;
    JpegFixture f;
    f.width = 2400;
    f.height = 1600;
    test::write_jpeg(dir / "a.jpg", f);
    JpegDecodeOptions options;
    options.rgb = true;
    const std::size_t full = decode_need(dir / "a.jpg", options);
    MemoryBudget budget(full / 2);
    options.budget = &budget;
    const auto refused = decode_file(dir / "a.jpg", options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The image is too large to decode: 2400 x 1600 pixels");
    // Allows a smaller scale when the full one doesn't fit. 3/8 of 2400 is 900, short of 1000, so
    // 4/8 is chosen, with a quarter of the pixels. The stored size still reports the original.
    options.min_long_edge_if_too_large = 1000;
    const auto decoded = decode_file(dir / "a.jpg", options);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->picture.width(), 1200u);  // 4/8: the smallest scale covering 1000
    EXPECT_EQ(decoded->stored, (Size{2400, 1600}));
}

// Red rises across the width, green down the height, and blue stays at 128. The ramps divide by w
// - 1 and h - 1, so both sides must be at least 2. With w = 300, x = 150 gives 150 x 255 / 299 =
// 127.
Picture gradient_picture(std::uint32_t w, std::uint32_t h) {
    Picture p;
    p.model = ColorModel::Rgb;
    for (int c = 0; c < 3; ++c) {
        Plane plane = make_plane(w, h);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                plane.row(y)[x] = static_cast<std::uint8_t>(c == 0   ? x * 255 / (w - 1)
                                                            : c == 1 ? y * 255 / (h - 1)
                                                                     : 128);
            }
        }
        p.planes.push_back(std::move(plane));
    }
    return p;
}

// The write buffer sizes: with 1100 bytes the profile leaves less than 1 KB free before the
// tables, so the buffer is flushed first; the others leave room.
class EncodeJpegBuffers : public testing::TestWithParam<std::size_t> {};

TEST_P(EncodeJpegBuffers, BaselineJfifQuality62FullChromaIccNoExifFrameHeaderFirst) {
    TempDir dir;
    const Picture picture = gradient_picture(300, 200);
    const std::string icc = test::fake_icc_profile(70000);  // two APP2 segments
    {
        auto out = OutputFile::create(dir / "out.jpg", GetParam());
        ASSERT_TRUE(out);
        ASSERT_TRUE(encode_jpeg(picture, 62, icc, *out));
        ASSERT_TRUE(out->close());
    }
    const std::string bytes = test::read_bytes(dir / "out.jpg");
    const auto segments = test::jpeg_segments(bytes);
    const std::vector<int> markers = test::marker_codes(segments);
    // JFIF, the profile in two APP2 segments, the baseline frame, the two quantisation tables,
    // the four Huffman tables, the scan.
    EXPECT_EQ(markers,
              (std::vector<int>{0xE0, 0xE2, 0xE2, 0xC0, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
    EXPECT_EQ(segments[0].payload.substr(0, 5), std::string("JFIF\0", 5));
    const auto tables = test::quantisation_tables(segments);
    EXPECT_EQ(tables[0], test::ijg_table(62, false));
    EXPECT_EQ(tables[1], test::ijg_table(62, true));
    // For qualities from 50 up the IJG factor is 200 - 2 x quality, here 200 - 124 = 76 percent.
    // The first luminance entry of the standard table, 16, becomes 1266 / 100 = 12.
    EXPECT_EQ(tables[0][0], (16 * 76 + 50) / 100);  // the factor for quality 62 is 76
    // Index 3 follows from the marker order checked above: JFIF, two profile segments, then the
    // frame. Its payload is 6 bytes (precision, height, width, component count) plus 3 per
    // component, the middle one being the sampling factors; 0x11 means 1 x 1, so chroma keeps full
    // resolution.
    const std::string& sof = segments[3].payload;
    ASSERT_EQ(sof.size(), 6u + 3 * 3);
    EXPECT_EQ(static_cast<int>(sof[0]), 8);  // 8-bit samples
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(static_cast<int>(sof[6 + 3 * c + 1]), 0x11);
    // The standard tables: DC and AC for luminance (0) and chrominance (1).
    std::vector<int> huffman;
    // Entries 4 and 5 are the quantisation tables, so the Huffman tables fill 6 to 9. The first
    // payload byte holds the class in its high half (0 for DC, 1 for AC) and the table number in
    // its low half.
    for (int i = 6; i < 10; ++i)
        huffman.push_back(static_cast<unsigned char>(segments[i].payload[0]));
    EXPECT_EQ(huffman, (std::vector<int>{0x00, 0x10, 0x01, 0x11}));
    // Annex K.3: the luminance DC table has code counts 0 1 5 1 1 1 1 1 1 0 ...
    EXPECT_EQ(segments[6].payload.substr(1, 16),
              std::string("\0\1\5\1\1\1\1\1\1\0\0\0\0\0\0\0", 16));

    const auto decoded = test::decode_jpeg(bytes);
    EXPECT_EQ(decoded.icc_profile, icc);
    EXPECT_FALSE(decoded.has_exif);
    EXPECT_FALSE(decoded.progressive);
    EXPECT_GE(test::psnr(decoded.rgb, interleaved(picture)), 35.0);
    EXPECT_TRUE(test::jpeginfo_ok(dir / "out.jpg"));
    EXPECT_TRUE(test::djpeg_decodes(dir / "out.jpg"));
}

// The expected markers and tables are the same for the three sizes, so the output must not depend
// on when the buffer is emptied.
INSTANTIATE_TEST_SUITE_P(WriteBuffer, EncodeJpegBuffers, testing::Values(8192, 1100, 65536));

TEST(EncodeJpeg, FrameHeaderFirstWithoutAProfile) {
    TempDir dir;
    {
        auto out = OutputFile::create(dir / "out.jpg", 8192);
        ASSERT_TRUE(out);
        // An empty profile must produce no APP2 segment at all. libjpeg writes the quantisation
        // tables before the frame header, so finding 0xC0 ahead of 0xDB shows that the header was
        // moved.
        ASSERT_TRUE(encode_jpeg(gradient_picture(40, 30), 62, "", *out));
        ASSERT_TRUE(out->close());
    }
    EXPECT_EQ(test::marker_codes(test::jpeg_segments(test::read_bytes(dir / "out.jpg"))),
              (std::vector<int>{0xE0, 0xC0, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
}

TEST(FrameOrder, OnlyTablesFollowedByAWholeFrameHeaderAreMoved) {
    // Realistic payload sizes with a different filler byte per segment, so a misplaced byte shows
    // in the comparison. The table segment is 69 bytes in all and the frame header 19, which makes
    // the cuts at 30 and 10 bytes fall inside them.
    const std::string dqt = test::segment(0xDB, std::string(65, '\1'));
    const std::string sof = test::segment(0xC0, std::string(15, '\2'));
    const std::string dht = test::segment(0xC4, std::string(20, '\3'));
    struct Case {
        std::string in, out;
        bool moved;
    };
    const Case cases[] = {
        {dqt + dqt + sof + dht, sof + dqt + dqt + dht, true},
        {dqt + sof, sof + dqt, true},
        {sof + dqt + dht, sof + dqt + dht, false},                  // already in order
        {dht + dqt + sof, dht + dqt + sof, false},                  // not starting with the tables
        {dqt + sof.substr(0, 10), dqt + sof.substr(0, 10), false},  // frame header cut
        {dqt.substr(0, 30), dqt.substr(0, 30), false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        // The function rearranges the buffer in place, so it gets a copy. When it returns false
        // the bytes must be unchanged, which is why those cases have equal in and out.
        std::string bytes = c.in;
        EXPECT_EQ(move_frame_header_before_tables(reinterpret_cast<std::uint8_t*>(bytes.data()),
                                                  bytes.size()),
                  c.moved);
        EXPECT_EQ(bytes, c.out);
    }
}

TEST(EncodeJpeg, GreyPictureIsWrittenWithNeutralChroma) {
    TempDir dir;
    Picture grey;
    grey.model = ColorModel::Grey;
    grey.planes.push_back(std::move(gradient_picture(64, 32).planes[0]));
    {
        auto out = OutputFile::create(dir / "g.jpg", 8192);
        ASSERT_TRUE(out);
        ASSERT_TRUE(encode_jpeg(grey, 90, "", *out));
        ASSERT_TRUE(out->close());
    }
    const auto decoded = test::decode_jpeg_file(dir / "g.jpg");
    EXPECT_TRUE(decoded.icc_profile.empty());
    for (std::size_t i = 0; i < decoded.rgb.size(); i += 3) {
        // Neutral chroma makes red, green and blue equal; the tolerance of 1 covers rounding in
        // the colour conversion.
        ASSERT_NEAR(decoded.rgb[i], decoded.rgb[i + 1], 1);
        ASSERT_NEAR(decoded.rgb[i], decoded.rgb[i + 2], 1);
    }
}

TEST(EncodeJpeg, WriteFailureIsTheOsError) {
    // /dev/full opens normally but answers writes with "no space left", error 28. The error has to
    // come out of encode_jpeg itself, since close() is not called here.
    auto out = OutputFile::create("/dev/full", 8192);
    ASSERT_TRUE(out) << out.error();
    const auto encoded = encode_jpeg(gradient_picture(400, 300), 62, "", *out);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error(), "No space left on device (os error 28)");
}

TEST(FileStream, PeekDoesNotConsume) {
    TempDir dir;
    test::write_bytes(dir / "f", "0123456789abcdefXYZ");
    auto file = InputFile::open(dir / "f", 8);
    ASSERT_TRUE(file);
    auto head = file->peek(4);
    ASSERT_TRUE(head);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(head->data()), head->size()), "0123");
    head = file->peek(100);  // at most the buffer size
    ASSERT_TRUE(head);
    EXPECT_EQ(head->size(), 8u);
    std::string all;
    // The first refill must hand over the bytes already seen by peek. With an 8-byte buffer the 19
    // bytes need several refills, and the loop ends when one returns 0 or less.
    for (long n; (n = file->refill()) > 0;)
        all.append(reinterpret_cast<const char*>(file->data()), n);
    EXPECT_EQ(all, "0123456789abcdefXYZ");
}

TEST(FileStream, NulBytesInPathsAreRefused) {
    // The length of 7 keeps the NUL inside the path. System calls take C strings, so without the
    // check this name would be cut to "a" and a different file would be used.
    const std::filesystem::path bad(std::string("a\0b.jpg", 7));
    EXPECT_EQ(InputFile::open(bad, 16).error(), "Source path contains a null byte");
    EXPECT_EQ(OutputFile::create(bad, 16).error(), "Destination path contains a null byte");
}

}  // namespace
}  // namespace zorv::image
