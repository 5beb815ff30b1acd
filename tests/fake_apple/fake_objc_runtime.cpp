// The fake behind the objc and IOKit stand-in headers: objects with retain counts and
// autorelease pools, the few classes and messages the desktop services use, and a call log.
// Single-threaded, for tests only.
//
// objc_msgSend is defined here with six integer-sized parameters. The code under test calls it
// through the exact type of each method; every such call passes only pointers and integers,
// which the platform's calling convention puts in the same registers whatever their declared
// types, so the values arrive here in order.
#include <objc/runtime.h>

#include <IOKit/pwr_mgt/IOPMLib.h>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_control.h"
#include "fake_objc_control.h"

// Plays the Objective-C runtime for the code under test: objc_msgSend passes each message to send,
// which picks a behaviour by the receiver's class name and the selector's text. Objects, classes,
// pools and power assertions live in one World that the C functions at the end share. A test calls
// reset_objc, runs the code, then reads the log, the errors and the live counts. Misuse is added
// to the error list and the run goes on. click_notification works in the other direction, calling
// a method that the code under test registered.
extern "C" void* _NSConcreteGlobalBlock[32];
// A global block is recognised by its isa being the address of this array, so the address is what
// matters and the entries stay null.
void* _NSConcreteGlobalBlock[32];

// One struct serves instances, classes and shared singletons. Memory is kept until reset even when
// the count reaches zero, so a message to a released object can be reported by class name instead
// of reading freed memory.
struct objc_object {
    std::string class_name;  // a class's own name, for class objects
    bool is_class = false;
    bool constant = false;  // classes and shared instances: never counted
    // Until this is true, objc_getClass hides the class and alloc on it is an error.
    bool registered = false;
    int serial = 0;
    // Starts at 1 for the reference that alloc gives its caller; zero means released.
    int retains = 1;
    std::map<const void*, objc_object*> associations;
    std::map<std::string, IMP> methods;  // of classes made at run time
    std::string identifier, title, body;
    // Stored without a retain, so setting a delegate does not keep it alive.
    objc_object* delegate = nullptr;
};
// Deriving from objc_object lets a class receive messages like an instance. Instances are made as
// this type too, so one vector can own both.
struct objc_class : objc_object {};

namespace zorv::fake_apple {
namespace {

// The leading fields of a block as the blocks ABI lays them out. Their order and types must stay,
// because blocks built by the code under test are read through this struct.
struct BlockLiteral {
    void* isa;
    int flags;
    int reserved;
    void (*invoke)();
    const void* descriptor;
};

struct World {
    ObjcState state;
    // Held by pointer so that addresses handed out stay put when the vector grows.
    std::vector<std::unique_ptr<objc_class>> objects;  // freed by reset only
    // A set does not move its elements, so the characters behind a SEL stay where they are until
    // reset.
    std::set<std::string> selectors;
    // Both maps borrow from objects: the first holds class objects, the second the single instance
    // handed out for a name.
    std::map<std::string, objc_class*> classes, shared;
    // The innermost pool is last. An object is listed once per autorelease and gets one release
    // per listing.
    std::vector<std::vector<objc_object*>> pools;
    std::map<IOPMAssertionID, std::string> assertions;
    IOPMAssertionID next_assertion = 1;
    int created = 0, released = 0;
    bool completion_called = false;
};

World& world() {
    static World instance;
    return instance;
}

void error(const std::string& message) {
    world().state.errors.push_back(message);
}

void record(const std::string& call) {
    world().state.calls.push_back(call);
}

// The serial is the object count after the insertion, constants included. If the NSProcessInfo
// class is made first and its shared instance second, an activity made next logs as
// NSProcessInfoActivity#3. Constants stay out of created, so they do not show up as leaks.
objc_class* make(const std::string& class_name, bool constant) {
    world().objects.push_back(std::make_unique<objc_class>());
    objc_class* object = world().objects.back().get();
    object->class_name = class_name;
    object->constant = constant;
    object->serial = static_cast<int>(world().objects.size());
    if (!constant) ++world().created;
    return object;
}

// Makes system classes on first use, already registered. A class from objc_allocateClassPair is
// found here as it is, whether registered or not.
objc_class* class_object(const std::string& name) {
    auto& classes = world().classes;
    if (classes.count(name) == 0) {
        objc_class* made = make(name, true);
        made->is_class = true;
        made->registered = true;
        classes[name] = made;
    }
    return classes[name];
}

objc_class* shared(const std::string& class_name) {
    auto& instances = world().shared;
    if (instances.count(class_name) == 0) instances[class_name] = make(class_name, true);
    return instances[class_name];
}

std::string name_of(const objc_object* object) {
    if (object == nullptr) return "nil";
    return object->class_name + "#" + std::to_string(object->serial);
}

// Guards the uses of an object: it records an error for nil or a released object and returns
// false, and the caller then skips the action. Real Objective-C ignores a message to nil; here it
// counts as misuse.
bool alive(const objc_object* object, const std::string& use) {
    if (object == nullptr) {
        error(use + " to nil");
        return false;
    }
    if (!object->constant && object->retains <= 0) {
        error(use + " to a released " + object->class_name);
        return false;
    }
    return true;
}

// Counts an object as released only on the step from 1 to 0. A further release is an error and
// leaves the count at zero, so created minus released stays right.
void release(objc_object* object) {
    if (object->constant) return;
    if (object->retains <= 0) {
        error("release of a released " + object->class_name);
        return;
    }
    if (--object->retains == 0) ++world().released;
}

// Leaves the count alone and hands the existing reference to the innermost pool, which gives it up
// on drain. With no pool the error is recorded and the object stays live.
objc_object* autoreleased(objc_object* object) {
    if (world().pools.empty())
        error("autoreleased " + object->class_name + " with no pool");
    else
        world().pools.back().push_back(object);
    return object;
}

// A string argument: a CFString of the CoreFoundation fake, or nil.
std::string text(std::uintptr_t argument) {
    return argument == 0 ? "nil" : text_of(reinterpret_cast<const void*>(argument));
}

objc_object* object(std::uintptr_t argument) {
    return reinterpret_cast<objc_object*>(argument);
}

// Bit 28 is the flag that marks a global block in the blocks ABI. Such a block captures nothing
// and needs no copy, so it can outlive the call that passes it.
void check_global_block(std::uintptr_t argument, const std::string& use) {
    const auto* block = reinterpret_cast<const BlockLiteral*>(argument);
    if (block == nullptr || block->isa != static_cast<void*>(_NSConcreteGlobalBlock) ||
        (block->flags & (1 << 28)) == 0 || block->invoke == nullptr)
        error(use + ": not a global block");
}

std::uintptr_t result(const objc_object* object) {
    return reinterpret_cast<std::uintptr_t>(object);
}

// Answers class messages that need no arguments. Objects from alloc belong to the caller with a
// count of 1, while the singletons are constants that retain and release do not use up.
std::uintptr_t class_message(objc_object* self, const std::string& selector) {
    const std::string& name = self->class_name;
    if (selector == "alloc") {
        if (!self->registered) error("alloc of an unregistered class " + name);
        return result(make(name, false));
    }
    if (name == "NSProcessInfo" && selector == "processInfo") return result(shared(name));
    if (name == "NSApplication" && selector == "sharedApplication") return result(shared(name));
    if (name == "NSBundle" && selector == "mainBundle") return result(shared(name));
    if (name == "UNUserNotificationCenter" && selector == "currentNotificationCenter")
        return result(shared(name));
    error("unexpected class message " + name + " " + selector);
    return 0;
}

// Tries the class messages first, then those any instance takes, then those tied to one class. A
// selector that matches nothing ends as an error at the bottom, so each new message used by the
// desktop services needs a branch here.
std::uintptr_t send(objc_object* self, const std::string& selector, std::uintptr_t a,
                    std::uintptr_t b, std::uintptr_t c) {
    if (!alive(self, selector)) return 0;
    if (self->is_class) {
        // Handled here and not in class_message because it needs the arguments. Title and body are
        // copied, so later changes to the content do not reach the request.
        if (self->class_name == "UNNotificationRequest" &&
            selector == "requestWithIdentifier:content:trigger:") {
            objc_object* content = object(b);
            if (!alive(content, "request content")) return 0;
            if (c != 0) error("request with a trigger");
            objc_object* request = make("UNNotificationRequest", false);
            request->identifier = text(a);
            request->title = content->title;
            request->body = content->body;
            return result(autoreleased(request));
        }
        return class_message(self, selector);
    }
    const std::string& name = self->class_name;
    if (selector == "init") {
        // The pool opens on init, not on alloc, so autoreleased objects have nowhere to go until
        // init has run.
        if (name == "NSAutoreleasePool") world().pools.emplace_back();
        return result(self);
    }
    if (selector == "retain") {
        ++self->retains;
        return result(self);
    }
    if (selector == "release") {
        release(self);
        return 0;
    }
    // Empties the innermost pool whichever pool object receives the message, so nested pools must
    // be drained in reverse order of their init.
    if (name == "NSAutoreleasePool" && selector == "drain") {
        if (world().pools.empty()) {
            error("drain with no pool");
            return 0;
        }
        for (objc_object* pending : world().pools.back())
            release(pending);
        world().pools.pop_back();
        release(self);
        return 0;
    }
    if (name == "NSProcessInfo" && selector == "beginActivityWithOptions:reason:") {
        objc_object* activity = make("NSProcessInfoActivity", false);
        char options[32];
        std::snprintf(options, sizeof options, "0x%llx", static_cast<unsigned long long>(a));
        record("beginActivityWithOptions:reason: " + std::string(options) + " " + text(b) + " -> " +
               name_of(activity));
        // The caller must retain the activity to keep it past the drain: retain takes the count
        // from 1 to 2, drain back to 1, and the caller's own release to 0. Without the retain,
        // drain frees it and endActivity: reports a released object.
        return result(autoreleased(activity));
    }
    if (name == "NSProcessInfo" && selector == "endActivity:") {
        // Ending an activity does not release it; the reference the caller retained still has to
        // be given back.
        if (alive(object(a), "endActivity:")) record("endActivity: " + name_of(object(a)));
        return 0;
    }
    if (name == "NSApplication" && selector == "dockTile") return result(shared("NSDockTile"));
    if (name == "NSDockTile" && selector == "setBadgeLabel:") {
        record("setBadgeLabel: " + text(a));
        return 0;
    }
    if (name == "NSDockTile" && selector == "display") {
        record("display");
        return 0;
    }
    if (name == "NSBundle" && selector == "bundleIdentifier") {
        // The string is a constant of the CoreFoundation fake, so text_of can read it later and
        // the caller owes no release. An unset identifier gives nil.
        const auto& identifier = world().state.bundle_identifier;
        return identifier ? reinterpret_cast<std::uintptr_t>(
                                zorv_fake_constant_string(identifier->c_str()))
                          : 0;
    }
    if (name == "UNUserNotificationCenter" && selector == "setDelegate:") {
        self->delegate = object(a);
        record("setDelegate: " + (a == 0 ? std::string("nil") : object(a)->class_name));
        return 0;
    }
    if (name == "UNUserNotificationCenter" && selector == "delegate") return result(self->delegate);
    if (name == "UNUserNotificationCenter" &&
        selector == "requestAuthorizationWithOptions:completionHandler:") {
        check_global_block(b, selector);
        record("requestAuthorizationWithOptions: " + std::to_string(a));
        // Answered at once, granted, through the block as its type says.
        const auto* block = reinterpret_cast<const BlockLiteral*>(b);
        // Runs before objc_msgSend returns, so the code under test sees the answer while still
        // inside its request. A block's function takes the block itself as first argument, then
        // the declared ones: granted and a nil error.
        reinterpret_cast<void (*)(const void*, BOOL, id)>(block->invoke)(block, 1, nullptr);
        return 0;
    }
    if (name == "UNUserNotificationCenter" &&
        selector == "addNotificationRequest:withCompletionHandler:") {
        objc_object* request = object(a);
        if (!alive(request, selector)) return 0;
        // Only the request is logged; the completion handler in b is neither checked nor called.
        record("addNotificationRequest: " + request->identifier + "|" + request->title + "|" +
               request->body);
        return 0;
    }
    if (name == "UNMutableNotificationContent" && selector == "setTitle:") {
        self->title = text(a);
        return 0;
    }
    if (name == "UNMutableNotificationContent" && selector == "setBody:") {
        self->body = text(a);
        return 0;
    }
    error("unexpected message " + name + " " + selector);
    return 0;
}

void completion(const void*) {
    world().completion_called = true;
}

}  // namespace

// Assigns into the same World, so a reference from objc_state stays valid and sees the fresh
// state. Objects, classes and selectors handed out earlier are freed and must not be used again.
void reset_objc() {
    world() = World{};
}

ObjcState& objc_state() {
    return world().state;
}

// Pools and autoreleased objects still waiting for a drain count as live, so zero can be expected
// only after the outermost pool is drained.
int live_objc_objects() {
    return world().created - world().released;
}

int held_assertions() {
    return static_cast<int>(world().assertions.size());
}

// Looks the method up on the delegate's class, since instances carry no methods of their own. With
// no delegate or no such method it returns false without calling anything.
bool click_notification() {
    objc_object* delegate = shared("UNUserNotificationCenter")->delegate;
    if (delegate == nullptr) return false;
    const objc_class* made = class_object(delegate->class_name);
    const auto method = made->methods.find(
        "userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:");
    if (method == made->methods.end()) return false;
    world().completion_called = false;
    // Has only an invoke pointer, with null isa and descriptor, and lives on this stack frame. The
    // delegate must therefore call it before returning; a later call would come too late for the
    // result.
    const BlockLiteral block = {nullptr, 0, 0, reinterpret_cast<void (*)()>(&completion), nullptr};
    objc_object* response = make("UNNotificationResponse", true);
    // A method implementation takes the receiver and the selector before its declared arguments,
    // so the stored pointer is cast to that full type for the call.
    reinterpret_cast<void (*)(id, SEL, id, id, const void*)>(method->second)(
        delegate, sel_registerName(method->first.c_str()), shared("UNUserNotificationCenter"),
        response, &block);
    return world().completion_called;
}

}  // namespace zorv::fake_apple

using namespace zorv::fake_apple;

extern "C" {

std::uintptr_t objc_msgSend(objc_object* self, objc_selector* op, std::uintptr_t a,
                            std::uintptr_t b, std::uintptr_t c, std::uintptr_t /*d*/) {
    return send(self, reinterpret_cast<const char*>(op), a, b, c);
}

// Returns null for a class that is allocated but not yet registered, and for the delegate class
// until the code under test makes it. Any other name yields a class, even one no system has.
Class objc_getClass(const char* name) {
    const auto known = world().classes.find(name);
    if (known != world().classes.end()) return known->second->registered ? known->second : nullptr;
    if (std::string(name) == "ZorvNotificationDelegate") return nullptr;  // made at run time
    return class_object(name);
}

// Equal names give the same pointer, because the set keeps the first copy and returns it on later
// calls. The pointer leads to the name's characters, which objc_msgSend turns back into text.
SEL sel_registerName(const char* str) {
    const std::string& name = *world().selectors.insert(str).first;
    return reinterpret_cast<SEL>(const_cast<char*>(name.c_str()));
}

// A wrong superclass is recorded but the class is still made; a name already taken gives null.
// Methods are added to the result before objc_registerClassPair makes it visible.
Class objc_allocateClassPair(Class superclass, const char* name, size_t) {
    if (superclass == nullptr || superclass->class_name != "NSObject")
        error("class not made from NSObject");
    if (world().classes.count(name) != 0) {
        error(std::string("class made twice: ") + name);
        return nullptr;
    }
    objc_class* made = make(name, true);
    made->is_class = true;
    world().classes[name] = made;
    return made;
}

void objc_registerClassPair(Class cls) {
    cls->registered = true;
    record("objc_registerClassPair " + cls->class_name);
}

BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types) {
    const std::string selector = reinterpret_cast<const char*>(name);
    cls->methods[selector] = imp;
    record("class_addMethod " + selector + " " + types);
    return 1;
}

// The prefix keeps protocols apart from singletons in the shared map. The result is never null,
// whatever the name.
Protocol* objc_getProtocol(const char* name) {
    return shared(std::string("Protocol ") + name);
}

BOOL class_addProtocol(Class cls, Protocol* protocol) {
    record("class_addProtocol " + cls->class_name + " " + protocol->class_name);
    return 1;
}

// Only the assign policy is accepted without an error, and the value is never retained, so the
// caller must keep it alive for as long as it may be read back.
void objc_setAssociatedObject(id object, const void* key, id value, objc_AssociationPolicy policy) {
    if (!alive(object, "objc_setAssociatedObject")) return;
    if (policy != OBJC_ASSOCIATION_ASSIGN) error("association other than assign");
    object->associations[key] = value;
}

id objc_getAssociatedObject(id object, const void* key) {
    if (!alive(object, "objc_getAssociatedObject")) return nullptr;
    const auto found = object->associations.find(key);
    return found == object->associations.end() ? nullptr : found->second;
}

// On refusal the caller's id is left untouched and no number is used up. On success ids count from
// 1 after a reset, so 0 never names a held assertion.
IOReturn IOPMAssertionCreateWithName(CFStringRef type, IOPMAssertionLevel level, CFStringRef name,
                                     IOPMAssertionID* assertion) {
    std::string call = "IOPMAssertionCreateWithName " + text_of(type) + " " +
                       std::to_string(level) + " " + text_of(name);
    if (world().state.refuse_assertions) {
        record(call + " -> refused");
        return static_cast<IOReturn>(0xE00002C1);  // kIOReturnNotPrivileged
    }
    *assertion = world().next_assertion++;
    world().assertions[*assertion] = text_of(name);
    record(call + " -> " + std::to_string(*assertion));
    return kIOReturnSuccess;
}

// Logged before the check, so a wrong or repeated release appears in the calls as well as in the
// errors.
IOReturn IOPMAssertionRelease(IOPMAssertionID assertion) {
    record("IOPMAssertionRelease " + std::to_string(assertion));
    if (world().assertions.erase(assertion) == 0) {
        error("IOPMAssertionRelease of an assertion not held");
        return static_cast<IOReturn>(0xE00002C2);  // kIOReturnBadArgument
    }
    return kIOReturnSuccess;
}

}  // extern "C"
