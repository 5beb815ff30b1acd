// One running app per user. The running instance holds a lock file and listens on a local socket,
// both in a folder only this user can enter; a second start finds it there and hands its paths
// over instead of opening a second window.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/one_instance/hand_over.h"
#include "common/result.h"
#include "common/unique_fd.h"

namespace zorv::app {

struct InstancePlaces {
    std::filesystem::path lock;
    std::filesystem::path socket;
};

// In `runtime_folder` ($XDG_RUNTIME_DIR; $TMPDIR on macOS) when it is a folder of this user that
// nobody else can enter; otherwise in `own_folder` (the app's data folder), which is made private
// to this user. No shared folder such as /tmp is used: anyone could take a name there first.
// Failure: a sentence saying why no private place was found.
Result<InstancePlaces> instance_places(const std::optional<std::string>& runtime_folder,
                                       const std::optional<std::filesystem::path>& own_folder);

// The lock that makes a start the running instance; held until the process ends (or released),
// so a killed instance leaves nothing that stops the next start.
class InstanceLock {
  public:
    // Empty when another process of this user holds it. Failure: the OS error text.
    static Result<std::optional<InstanceLock>> try_acquire(const std::filesystem::path& path);

  private:
    explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Whether the process at the other end of a connected local socket runs as this user.
bool peer_is_this_user(int socket_fd);

enum class HandOver { Delivered, NoInstance };

// Sends the request to the instance listening on `socket` and waits for its answer. NoInstance
// when nothing listens there (no socket, one left by a killed instance, or an instance on its
// way out). Failure: a sentence (kHandOverTooLarge for a request too large to send).
Result<HandOver> hand_over(const std::filesystem::path& socket, const HandOverRequest& request,
                           std::chrono::milliseconds timeout);

struct InstanceClaim {
    bool handed_over = false;          // the running instance took the paths: this start ends here
    std::optional<InstanceLock> lock;  // held: this start is the running instance
    std::optional<std::filesystem::path> socket;  // where it is to listen
};

// Becomes the running instance, or hands the request to the one that runs (waiting for one that
// is just starting to listen or just closing). With no private folder, the start runs on its own
// (saying so on standard error), as a second window. Failure: a running instance that does not
// answer, or a request too large to hand over.
Result<InstanceClaim> claim_instance(const HandOverRequest& request,
                                     const std::optional<std::string>& runtime_folder,
                                     const std::optional<std::filesystem::path>& own_folder);

// $XDG_RUNTIME_DIR; $TMPDIR on macOS (a folder of the user's own there).
std::optional<std::string> runtime_folder_from_environment();

}  // namespace zorv::app
