#include "app/system_services/awake_assertion_apple.h"

#include <cstdint>
#include <cstdio>

#include "app/system_services/objc_calls.h"

namespace zorv::app {
namespace {

// NSActivityUserInitiatedAllowingIdleSystemSleep: NSActivityUserInitiated (0x00FFFFFF, with
// NSActivityIdleSystemSleepDisabled, bit 20) without bit 20; idle sleep is the assertion's job.
constexpr std::uint64_t kUserInitiatedAllowingIdleSystemSleep = 0x00FFFFFFULL & ~(1ULL << 20);

id process_info() {
    return objc::send(objc::class_named("NSProcessInfo"), "processInfo");
}

}  // namespace

Result<std::unique_ptr<AwakeAssertion>> AwakeAssertion::take(const QString& reason) {
    const objc::String name(reason);
    IOPMAssertionID assertion = kIOPMNullAssertionID;
    const IOReturn result = IOPMAssertionCreateWithName(
        kIOPMAssertionTypePreventUserIdleSystemSleep, kIOPMAssertionLevelOn, name.cf(), &assertion);
    if (result != kIOReturnSuccess) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(result));
        return fail(std::string("macOS refused the power assertion, IOKit error ") + code);
    }
    const objc::AutoreleasePool pool;
    // The activity object comes autoreleased; it must live until endActivity:.
    const id activity = objc::send(process_info(), "beginActivityWithOptions:reason:",
                                   kUserInitiatedAllowingIdleSystemSleep, name.ns());
    objc::send(activity, "retain");
    return std::unique_ptr<AwakeAssertion>(new AwakeAssertion(assertion, activity));
}

AwakeAssertion::~AwakeAssertion() {
    const objc::AutoreleasePool pool;
    objc::send<void>(process_info(), "endActivity:", activity_);
    objc::send<void>(activity_, "release");
    IOPMAssertionRelease(assertion_);
}

}  // namespace zorv::app
