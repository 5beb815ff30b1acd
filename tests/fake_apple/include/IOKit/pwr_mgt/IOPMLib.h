/* Test stand-in for <IOKit/pwr_mgt/IOPMLib.h>: power assertions, with the documented
 * signatures and values; tests/fake_apple/fake_objc_runtime.cpp implements them. */
#ifndef ZORV_FAKE_IOPMLIB_H
#define ZORV_FAKE_IOPMLIB_H

#include <CoreFoundation/CoreFoundation.h>
#include <stdint.h>

typedef uint32_t IOPMAssertionID;
typedef uint32_t IOPMAssertionLevel;
typedef int IOReturn;

#define kIOReturnSuccess 0
#define kIOPMNullAssertionID 0
enum { kIOPMAssertionLevelOff = 0, kIOPMAssertionLevelOn = 255 };
#define kIOPMAssertionTypePreventUserIdleSystemSleep CFSTR("PreventUserIdleSystemSleep")

#ifdef __cplusplus
extern "C" {
#endif

IOReturn IOPMAssertionCreateWithName(CFStringRef AssertionType, IOPMAssertionLevel AssertionLevel,
                                     CFStringRef AssertionName, IOPMAssertionID* AssertionID);
IOReturn IOPMAssertionRelease(IOPMAssertionID AssertionID);

#ifdef __cplusplus
}
#endif

#endif
