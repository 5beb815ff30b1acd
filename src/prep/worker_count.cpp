#include "prep/worker_count.h"

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace zorv::prep {

std::optional<std::size_t> available_processors() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
#endif
    const unsigned hardware = std::thread::hardware_concurrency();
    if (hardware == 0) return std::nullopt;
    return hardware;
}

std::size_t worker_count(std::optional<std::size_t> processors) {
    if (!processors || *processors == 0) return kWorkersWhenUnknown;
    return std::min(*processors, kMaxWorkers);
}

}  // namespace zorv::prep
