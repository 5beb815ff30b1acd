#include "support/read_trap.h"

namespace zorv::test {

ReadTrap::ReadTrap(const std::filesystem::path& file, std::size_t act_at,
                   std::function<void()> action)
    : act_at_(act_at), action_(std::move(action)), trap_(file, TrapOn::Read, [this] {
          if (++reads_ == act_at_) action_();
      }) {}

}  // namespace zorv::test
