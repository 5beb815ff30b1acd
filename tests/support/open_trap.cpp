#include "support/open_trap.h"

namespace zorv::test {

FirstOpenTrap::FirstOpenTrap(const std::filesystem::path& file, std::function<void()> action)
    : action_(std::move(action)), trap_(file, TrapOn::Open, [this] {
          if (!fired_.exchange(true)) action_();
      }) {}

}  // namespace zorv::test
