// zorv_convert_one SOURCE DESTINATION: one preview through zorv::prep::convert, as the
// preparation makes it. For timing against other command-line tools and for measuring peak
// memory with /usr/bin/time -v. Prints "WIDTH HEIGHT" or the failure message.
#include <cstdio>

#include "common/stop_flag.h"
#include "image/jpeg_decode.h"
#include "prep/convert.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zorv_convert_one SOURCE DESTINATION\n");
        return 2;
    }
    // With a budget and a stop flag that is never requested, as a preparation converts.
    zorv::image::MemoryBudget budget(zorv::image::kDecodeBudgetBytes);
    const zorv::StopFlag stop;
    const auto size = zorv::prep::convert(argv[1], argv[2], budget, &stop);
    if (!size) {
        std::fprintf(stderr, "%s\n", size.error().c_str());
        return 1;
    }
    std::printf("%u %u\n", size->width, size->height);
    return 0;
}
