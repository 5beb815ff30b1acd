// How often the page's renderer may die before the window stops bringing it back: a page that
// dies again and again (a broken graphics driver, a renderer killed on sight) would otherwise
// reload forever, taking the machine's CPU with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace zorv::app {

class RendererRestarts {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kLimit = 3;
    static constexpr std::chrono::minutes kSpan{2};

    // A renderer died at `now`: true when the page may be loaded again (at most kLimit times
    // within kSpan).
    bool allow(Clock::time_point now) {
        while (!deaths_.empty() && now - deaths_.front() >= kSpan)
            deaths_.pop_front();
        deaths_.push_back(now);
        return deaths_.size() <= kLimit;
    }

    // Deaths counted within the span, the last one included.
    std::size_t count() const { return deaths_.size(); }

  private:
    std::deque<Clock::time_point> deaths_;
};

}  // namespace zorv::app
