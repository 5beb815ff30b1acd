// Whether this build runs under a sanitizer, for the few places whose memory tricks would hide
// faults from it or fight its allocator. GCC and clang say so differently.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZORV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORV_ADDRESS_SANITIZER 1
#endif
#endif
#if !defined(ZORV_ADDRESS_SANITIZER)
#define ZORV_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__)
#define ZORV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZORV_THREAD_SANITIZER 1
#endif
#endif
#if !defined(ZORV_THREAD_SANITIZER)
#define ZORV_THREAD_SANITIZER 0
#endif
