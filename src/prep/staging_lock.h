// Staging folders carry an advisory lock (flock) for as long as their preparation runs, so a
// sweep can tell a folder in use from one that a killed preparation left behind.
//
// Between mkdir and flock a fresh staging folder is unlocked, and a sweep could take it for
// stale. The root's own lock closes that gap: a preparation holds it shared across the mkdir and
// the flock of its staging folder, a sweep holds it exclusively while it picks the folders it
// will remove. So every unlocked staging folder a sweep sees belongs to a dead preparation.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "common/unique_fd.h"

namespace zorv::prep {

inline constexpr const char* kStagingPrefix = ".partial-";

// The root opened as a folder with `operation` (LOCK_SH or LOCK_EX, optionally | LOCK_NB) taken
// on it; invalid when it cannot be opened or locked. Closing it releases the lock.
UniqueFd lock_root(const std::filesystem::path& root, int operation);

// Creates `staging` inside `root` (one level, 0777 before the umask, an existing one is an
// error) and locks it. Failure: the system's error text of mkdir. Where the file system has no
// flock the folder is still made and the descriptor comes back invalid: a sweep then cannot lock
// the folder either, so it leaves it alone.
Result<UniqueFd> create_locked_staging(const std::filesystem::path& root,
                                       const std::filesystem::path& staging);

// Takes the lock of an open staging folder without waiting. False when another holds it (or
// the file system has no flock).
bool try_lock_staging(int dir_fd);

}  // namespace zorv::prep
