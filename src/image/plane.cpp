#include "image/plane.h"

#include "common/sanitizers.h"

// Under AddressSanitizer every plane stays on the heap, where overruns are caught.
#if defined(__linux__) && !ZORV_ADDRESS_SANITIZER
#define ZORV_PLANE_MAPPINGS 1
#else
#define ZORV_PLANE_MAPPINGS 0
#endif

#if ZORV_PLANE_MAPPINGS
#include <sys/mman.h>
#endif

namespace zorv::image {
namespace {

#if ZORV_PLANE_MAPPINGS
// Each decode, resampling and orientation step writes a fresh plane whole. Page by page, the
// faults cost a fifth of a conversion on a virtual machine; mapped with its pages in place (huge
// pages from 1 MiB on) a plane costs one call. Larger planes come only from full-size fallbacks
// or headers that claim huge pictures, and stay lazy.
constexpr std::size_t kPrefaultMin = 256 * 1024;
constexpr std::size_t kHugePageMin = 1024 * 1024;
constexpr std::size_t kPrefaultMax = 8 * 1024 * 1024;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

std::uint8_t* map_prefaulted(std::size_t& size) {
    if (size < kPrefaultMin || size > kPrefaultMax) return nullptr;
    if (size < kHugePageMin) {
        void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        return mapped == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(mapped);
    }
    // A whole number of huge pages, so the kernel places the mapping on a huge-page boundary.
    size = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* mapped =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    // Both are hints: without them the pages still come, one fault at a time.
    ::madvise(mapped, size, MADV_HUGEPAGE);
    ::madvise(mapped, size, MADV_POPULATE_WRITE);
    return static_cast<std::uint8_t*>(mapped);
}
#endif

}  // namespace

void PlaneMemory::operator()(std::uint8_t* bytes) const {
#if ZORV_PLANE_MAPPINGS
    if (mapped != 0) {
        ::munmap(bytes, mapped);
        return;
    }
#endif
    delete[] bytes;
}

Plane make_plane(std::uint32_t width, std::uint32_t height, std::size_t stride, std::size_t rows) {
    Plane plane;
    plane.width = width;
    plane.height = height;
    plane.stride = stride;
    plane.extent_width = width;
    plane.extent_height = height;
    std::size_t size = stride * rows + 1;
#if ZORV_PLANE_MAPPINGS
    if (std::uint8_t* mapped = map_prefaulted(size)) {
        plane.data = {mapped, PlaneMemory{size}};
        return plane;
    }
#endif
    // Default-initialised: no zero fill, so a large buffer costs only the pages written.
    plane.data.reset(new std::uint8_t[size]);
    return plane;
}

}  // namespace zorv::image
