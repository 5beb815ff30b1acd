// JPEG files built to stress a decoder: many scans, piles of metadata, huge frames whose pixel
// data is written directly. All start from the fixture writer's output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorv::test {

// One marker segment: 0xFF, `marker`, the length, `payload`.
std::string segment(std::uint8_t marker, const std::string& payload);

// `jpeg` with `segments` (whole segments, one after another) inserted right after its APP0.
std::string with_segments_after_app0(const std::string& jpeg, const std::string& segments);

// A flat grey progressive JPEG (4:4:4, at most 16384 blocks per component) followed by `extra`
// legal AC scans of its first component (first and refinement scans taking turns, each one EOB
// run over the whole image).
std::string progressive_with_extra_scans(std::size_t extra, std::uint32_t width = 64,
                                         std::uint32_t height = 48);
// The scans in a file: its SOS markers (test files only: it does not skip segment payloads).
std::size_t sos_count(const std::string& jpeg);

// A complete flat grey baseline 4:2:0 JPEG of width x height (multiples of 16), its entropy
// data written as the repeated 4-byte code of one flat MCU: huge frames cost little to make.
std::string flat_baseline_jpeg(std::uint16_t width, std::uint16_t height);

}  // namespace zorv::test
