#include "image/scan_count.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/os_error.h"

namespace zorv::image {
namespace {

constexpr std::size_t kChunk = std::size_t{64} << 10;

// Reads the file in chunks at explicit offsets, so the decoder's own stream is left alone.
class ChunkReader {
  public:
    explicit ChunkReader(InputFile& file) : file_(file), buffer_(kChunk) {}

    // The next byte, or -1 at the end of the file or after a read error.
    int next() {
        if (pos_ == end_ && !refill()) return -1;
        return buffer_[pos_++];
    }

    // Moves past the next 0xFF byte; false when there is none.
    bool skip_past_ff() {
        for (;;) {
            const void* hit = std::memchr(buffer_.data() + pos_, 0xFF, end_ - pos_);
            if (hit != nullptr) {
                pos_ = static_cast<const std::uint8_t*>(hit) - buffer_.data() + 1;
                return true;
            }
            pos_ = end_;
            if (!refill()) return false;
        }
    }

    void skip(std::uint64_t count) {
        if (count <= end_ - pos_) {
            pos_ += count;
            return;
        }
        offset_ += count - (end_ - pos_);
        pos_ = end_ = 0;
    }

    bool failed() const { return failed_; }

  private:
    bool refill() {
        const long got = file_.read_at(offset_, buffer_.data(), buffer_.size());
        if (got <= 0) {
            failed_ = got < 0;
            pos_ = end_ = 0;
            return false;
        }
        offset_ += static_cast<std::uint64_t>(got);
        pos_ = 0;
        end_ = static_cast<std::size_t>(got);
        return true;
    }

    InputFile& file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0, end_ = 0;
    std::uint64_t offset_ = 0;  // of the byte after the buffer's end
    bool failed_ = false;
};

bool stands_alone(int marker) {
    // Stuffed 0xFF, restart markers, TEM and SOI carry no length.
    return marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7);
}

}  // namespace

Result<std::size_t> count_scans(InputFile& file, std::size_t stop_after) {
    ChunkReader reader(file);
    std::size_t scans = 0;
    while (reader.skip_past_ff()) {
        int marker = reader.next();
        while (marker == 0xFF)
            marker = reader.next();  // fill bytes
        if (marker < 0 || marker == 0xD9) break;
        if (stands_alone(marker)) continue;
        const int high = reader.next();
        const int low = reader.next();
        if (low < 0) break;
        const int length = (high << 8) | low;
        if (length < 2) break;
        if (marker == 0xDA && ++scans > stop_after) break;
        reader.skip(static_cast<std::uint64_t>(length - 2));
    }
    if (reader.failed()) return fail(os_error_text(file.last_errno()));
    return scans;
}

}  // namespace zorv::image
