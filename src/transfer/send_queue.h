// How far a TCP peer has taken what was written to it: written is not yet received.
#pragma once

#include <cstddef>
#include <optional>

namespace zorv::transfer {

// Bytes written to the connected TCP socket `fd` that its peer has not acknowledged yet, still
// queued or in flight; nothing when the system cannot say.
std::optional<std::size_t> unacknowledged_bytes(int fd);

}  // namespace zorv::transfer
