// How many conversions run at once.
#pragma once

#include <cstddef>
#include <optional>

namespace zorv::prep {

inline constexpr std::size_t kMaxWorkers = 6;
inline constexpr std::size_t kWorkersWhenUnknown = 3;

// The processors this process may run on (on Linux its scheduler affinity mask), or nothing
// when the platform cannot tell.
std::optional<std::size_t> available_processors();

// At most kMaxWorkers; kWorkersWhenUnknown when the processor count is unknown.
std::size_t worker_count(std::optional<std::size_t> processors);

}  // namespace zorv::prep
