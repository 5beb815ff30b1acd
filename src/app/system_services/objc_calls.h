// Objective-C from C++ through the runtime's C interface, so the Apple services need no
// Objective-C++ source: they build on any system against stand-in headers, and a fake runtime
// runs them in tests. objc_msgSend is called through the exact function type of the method it
// reaches; send() takes that type from its arguments, so pass them with their exact types.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <objc/message.h>
#include <objc/runtime.h>
#include <QString>

extern "C" void* _NSConcreteGlobalBlock[32];  // the class of blocks that capture nothing

namespace zorv::app::objc {

inline id class_named(const char* name) {
    return reinterpret_cast<id>(objc_getClass(name));
}

template <class Result = id, class... Arguments>
Result send(id receiver, const char* selector, Arguments... arguments) {
    using Method = Result (*)(id, SEL, Arguments...);
    return reinterpret_cast<Method>(objc_msgSend)(receiver, sel_registerName(selector),
                                                  arguments...);
}

// Objects the framework hands back autoreleased live until this pool drains. The UI thread's
// run loop has pools of its own; this one makes a call safe wherever it runs.
class AutoreleasePool {
  public:
    AutoreleasePool() : pool_(send(send(class_named("NSAutoreleasePool"), "alloc"), "init")) {}
    ~AutoreleasePool() { send<void>(pool_, "drain"); }
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

  private:
    id pool_;
};

// A CFString of `text`, which is also an NSString (the two are toll-free bridged), released
// with this object.
class String {
  public:
    explicit String(const QString& text)
        : ref_(CFStringCreateWithCharacters(kCFAllocatorDefault,
                                            reinterpret_cast<const UniChar*>(text.utf16()),
                                            static_cast<CFIndex>(text.size()))) {}
    ~String() {
        if (ref_ != nullptr) CFRelease(ref_);
    }
    String(const String&) = delete;
    String& operator=(const String&) = delete;

    CFStringRef cf() const { return ref_; }
    id ns() const {
        return reinterpret_cast<id>(const_cast<void*>(static_cast<const void*>(ref_)));
    }

  private:
    CFStringRef ref_;
};

// A block as the compiler lays it out (clang's Block ABI): a block argument is a pointer to
// this. A block we make captures nothing and is global, so it is never copied or freed.
struct BlockDescriptor {
    unsigned long reserved;
    unsigned long size;
};
struct BlockLiteral {
    void* isa;
    int flags;
    int reserved;
    void (*invoke)();  // called as the block's own type, with the block first
    const BlockDescriptor* descriptor;
};
inline constexpr int kBlockIsGlobal = 1 << 28;

// Calls a block of type void (^)(void) that the framework handed us.
inline void call_block(void* block) {
    if (block == nullptr) return;
    auto* literal = static_cast<BlockLiteral*>(block);
    reinterpret_cast<void (*)(void*)>(literal->invoke)(block);
}

}  // namespace zorv::app::objc
