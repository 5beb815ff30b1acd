// Control and inspection of the fake Objective-C runtime and IOKit power assertions
// (fake_objc_runtime.cpp) that the desktop services' Apple sources run against in tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zorv::fake_apple {

struct ObjcState {
    // The calls that reach the system, in order: "IOPMAssertionCreateWithName ...",
    // "beginActivityWithOptions:reason: ...", "setBadgeLabel: 42%", ... (no alloc, retain and
    // the like: those are counted instead).
    std::vector<std::string> calls;
    // Misuse seen: messages the fake does not know or sent to nil, objects used or released
    // after their last release, autoreleases with no pool, unknown assertions released.
    std::vector<std::string> errors;

    // Behaviour.
    std::optional<std::string> bundle_identifier = "com.zorvr.helper";  // none: no bundle
    bool refuse_assertions = false;
};

// Starts a fresh run.
void reset_objc();
ObjcState& objc_state();
// Objects the code under test owns (made with alloc or retained) and has not released.
int live_objc_objects();
// Power assertions taken and not released.
int held_assertions();
// The user clicks the notification: the center calls its delegate as macOS does. Returns
// whether the delegate called the completion handler it was given.
bool click_notification();

}  // namespace zorv::fake_apple
