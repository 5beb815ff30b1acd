// What keeps a Mac awake for us: IOKit's assertion against idle system sleep (the display may
// still sleep), and a user-initiated process activity, without which App Nap may slow the
// serving down while the window is hidden. Both are given back when this object goes.
#pragma once

#include <IOKit/pwr_mgt/IOPMLib.h>
#include <objc/runtime.h>
#include <QString>
#include <memory>

#include "common/result.h"

namespace zorv::app {

class AwakeAssertion {
  public:
    static Result<std::unique_ptr<AwakeAssertion>> take(const QString& reason);
    ~AwakeAssertion();
    AwakeAssertion(const AwakeAssertion&) = delete;
    AwakeAssertion& operator=(const AwakeAssertion&) = delete;

  private:
    AwakeAssertion(IOPMAssertionID assertion, id activity)
        : assertion_(assertion), activity_(activity) {}

    IOPMAssertionID assertion_;
    id activity_;  // retained by us
};

}  // namespace zorv::app
