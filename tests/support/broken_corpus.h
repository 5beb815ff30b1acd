// Damaged and hostile JPEG files, made at run time from a few good fixture JPEGs (baseline and
// progressive, larger than 1000 px and small, with EXIF orientation and ICC profiles): files cut
// short, bits flipped in the headers and in the scan data, hostile EXIF blocks, impossible frame
// headers, 12-bit and lossless frames, an empty file, a PNG and a GIF under a JPEG name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorv::test {

// How a file may end when a gallery is prepared from it alone (bits, so a case can allow
// several).
enum Ending : unsigned {
    kPreview = 1,  // a preview that decodes cleanly, long edge at most 1000 px
    kCopy = 2,     // a source of 1000 px or less, copied unchanged (its pixels are not read)
    kRefusal = 4,  // "Could not prepare <name>: <message>" and nothing on disk
};

struct BrokenCase {
    std::string group;  // the kind of fault, shared by similar cases
    std::string name;   // the file name: unique in the corpus, and says what was done
    std::string bytes;
    unsigned allowed;  // Ending bits
    // For a case that must be refused: the conversion's whole message; empty: any message.
    std::string message;
    // For a case that must give a preview: its size; 0 x 0: any size within 1000 px.
    std::uint32_t width = 0, height = 0;
    // The source is an oriented_fixture: its preview must show the four quadrants upright.
    bool quadrants = false;
};

struct GoodImage {
    std::string name;
    std::string bytes;
};

// The fixture JPEGs the corpus is made from, under names of their own.
std::vector<GoodImage> corpus_sources();

// The whole corpus, the same on every call (flipped bits come from a fixed seed).
std::vector<BrokenCase> broken_corpus();

}  // namespace zorv::test
