// Clears away what killed preparations left in the prepared root.
#pragma once

#include <filesystem>

namespace zorv::prep {

// Removes every folder of the root whose name begins with ".partial-" and that no running
// preparation holds locked (see staging_lock.h), here or in another process. Links are never
// followed and nothing else is touched. Best effort and silent: a sweep that cannot run, or
// cannot remove a folder, leaves it for the next one.
void sweep_staging(const std::filesystem::path& root);

}  // namespace zorv::prep
