// Another process that takes something (a lock) and holds it until it is let go, as a second
// program running beside the one under test would.
#pragma once

#include <sys/types.h>

#include <functional>

namespace zorv::test {

class HoldingChild {
  public:
    // Forks; the child runs `take`, reports whether it took what it wanted, and holds it until
    // stop(). Call with no other threads running.
    explicit HoldingChild(const std::function<bool()>& take);
    ~HoldingChild() { stop(); }
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;

    bool took() const { return took_; }
    // Lets go (the child ends) and waits for the child.
    void stop();

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool took_ = false;
};

}  // namespace zorv::test
