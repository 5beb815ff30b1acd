#include "support/open_trap.h"

#include <sys/fanotify.h>

namespace zorv::test {

FirstOpenTrap::FirstOpenTrap(const std::filesystem::path& file, std::function<void()> action)
    : action_(std::move(action)), trap_(file, FAN_OPEN_PERM, [this] {
          if (!fired_.exchange(true)) action_();
      }) {}

}  // namespace zorv::test
