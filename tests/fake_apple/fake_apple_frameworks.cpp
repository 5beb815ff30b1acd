// The fake behind fake_apple_frameworks.h: objects with retain counts, a call log and
// switchable failures. Single-threaded, for tests only.
#include "fake_apple_frameworks.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_control.h"

struct ZorvFakeObject {
    std::string kind;  // "allocator", "string", "boolean", "url", "number", "dictionary", ...
    bool constant = false;
    int retains = 1;
    std::string text;  // string contents, url path, boolean "true"/"false"
    CFNumberType number_type = 0;
    std::int32_t int_value = 0;
    double double_value = 0;
    std::vector<const ZorvFakeObject*> keys, values;
    std::size_t width = 0, height = 0;
};

namespace zorv::fake_apple {
namespace {

struct World {
    State state;
    std::map<std::string, int> call_counts;
    std::vector<std::unique_ptr<ZorvFakeObject>> objects;  // never freed before reset()
};

World& world() {
    static World instance;
    return instance;
}

ZorvFakeObject* make_constant(const std::string& kind, const std::string& text) {
    static std::vector<std::unique_ptr<ZorvFakeObject>> constants;
    constants.push_back(std::make_unique<ZorvFakeObject>());
    constants.back()->kind = kind;
    constants.back()->text = text;
    constants.back()->constant = true;
    return constants.back().get();
}

ZorvFakeObject* make_object(const std::string& kind) {
    world().objects.push_back(std::make_unique<ZorvFakeObject>());
    ZorvFakeObject* object = world().objects.back().get();
    object->kind = kind;
    ++world().state.created;
    return object;
}

// Counts the call and says whether this one is to fail.
bool call(const std::string& function) {
    world().state.calls.push_back(function);
    const int n = ++world().call_counts[function];
    const auto planned = world().state.fail_call.find(function);
    return planned != world().state.fail_call.end() && planned->second == n;
}

void error(const std::string& message) {
    world().state.errors.push_back(message);
}

void check_alive(const ZorvFakeObject* object, const char* use) {
    if (object == nullptr) {
        error(std::string(use) + " with null");
    } else if (!object->constant && object->retains <= 0) {
        error(std::string(use) + " with a released " + object->kind);
    }
}

void check_allocator(CFAllocatorRef allocator, const char* function) {
    if (allocator != kCFAllocatorDefault)
        error(std::string(function) + ": not kCFAllocatorDefault");
}

void retain(const ZorvFakeObject* object) {
    if (object != nullptr && !object->constant) ++const_cast<ZorvFakeObject*>(object)->retains;
}

void release(const ZorvFakeObject* object, const char* function) {
    if (object == nullptr) {
        error(std::string(function) + "(NULL)");
        return;
    }
    auto* o = const_cast<ZorvFakeObject*>(object);
    if (o->constant) return;  // retains and releases of constants do nothing
    if (o->retains <= 0) {
        error(std::string(function) + " of an already released " + o->kind);
        return;
    }
    if (--o->retains == 0) {
        ++world().state.released;
        for (const ZorvFakeObject* key : o->keys)
            release(key, "dictionary key release");
        for (const ZorvFakeObject* value : o->values)
            release(value, "dictionary value release");
    }
}

std::string describe(const ZorvFakeObject* value) {
    if (value == nullptr) return "null";
    if (value->kind == "boolean" || value->kind == "string") return value->text;
    if (value->kind == "number") {
        std::ostringstream out;
        if (value->number_type == kCFNumberSInt32Type) {
            out << "sint32:" << value->int_value;
        } else {
            out << "double:" << value->double_value;
        }
        return out.str();
    }
    return value->kind;
}

Dictionary snapshot(const ZorvFakeObject* dictionary) {
    Dictionary d;
    if (dictionary == nullptr || dictionary->kind != "dictionary") return d;
    for (const ZorvFakeObject* key : dictionary->keys)
        d.keys.push_back(describe(key));
    for (const ZorvFakeObject* value : dictionary->values)
        d.values.push_back(describe(value));
    d.cftype_callbacks = dictionary->number_type == 1;  // set by CFDictionaryCreate
    return d;
}

}  // namespace

void reset() {
    world().state = State{};
    world().call_counts.clear();
    world().objects.clear();
}

State& state() {
    return world().state;
}

std::string text_of(const void* object) {
    const auto* o = static_cast<const ZorvFakeObject*>(object);
    check_alive(o, "text_of");
    if (o == nullptr || o->kind != "string") {
        error("text_of a value that is no string");
        return {};
    }
    return o->text;
}

}  // namespace zorv::fake_apple

using namespace zorv::fake_apple;

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = make_constant("allocator", "default");
const CFBooleanRef kCFBooleanTrue = make_constant("boolean", "true");
const CFBooleanRef kCFBooleanFalse = make_constant("boolean", "false");
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0, {}};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, {}};

const CFStringRef kCGImageSourceCreateThumbnailFromImageAlways =
    make_constant("string", "kCGImageSourceCreateThumbnailFromImageAlways");
const CFStringRef kCGImageSourceThumbnailMaxPixelSize =
    make_constant("string", "kCGImageSourceThumbnailMaxPixelSize");
const CFStringRef kCGImageSourceCreateThumbnailWithTransform =
    make_constant("string", "kCGImageSourceCreateThumbnailWithTransform");
const CFStringRef kCGImageSourceShouldCacheImmediately =
    make_constant("string", "kCGImageSourceShouldCacheImmediately");
const CFStringRef kCGImageSourceShouldCache = make_constant("string", "kCGImageSourceShouldCache");
const CFStringRef kCGImageDestinationLossyCompressionQuality =
    make_constant("string", "kCGImageDestinationLossyCompressionQuality");

CFStringRef zorv_fake_constant_string(const char* literal) {
    return make_constant("string", literal);
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef allocator, const UniChar* chars,
                                         CFIndex count) {
    const bool fails = call("CFStringCreateWithCharacters");
    check_allocator(allocator, "CFStringCreateWithCharacters");
    if (fails) return nullptr;
    ZorvFakeObject* string = make_object("string");
    // UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
    for (CFIndex i = 0; i < count; ++i) {
        std::uint32_t c = chars[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && chars[i + 1] >= 0xDC00 &&
            chars[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (chars[++i] - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        std::string& t = string->text;
        if (c < 0x80) {
            t += static_cast<char>(c);
        } else if (c < 0x800) {
            t += static_cast<char>(0xC0 | (c >> 6));
            t += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            t += static_cast<char>(0xE0 | (c >> 12));
            t += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            t += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            t += static_cast<char>(0xF0 | (c >> 18));
            t += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            t += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            t += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return string;
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* buffer,
                                                 CFIndex buffer_length, Boolean is_directory) {
    const bool fails = call("CFURLCreateFromFileSystemRepresentation");
    check_allocator(allocator, "CFURLCreateFromFileSystemRepresentation");
    const std::string path(reinterpret_cast<const char*>(buffer),
                           static_cast<std::size_t>(buffer_length));
    state().url_paths.push_back(path);
    if (is_directory) error("CFURLCreateFromFileSystemRepresentation: is_directory true");
    if (fails) return nullptr;
    ZorvFakeObject* url = make_object("url");
    url->text = path;
    return url;
}

CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* value) {
    const bool fails = call("CFNumberCreate");
    check_allocator(allocator, "CFNumberCreate");
    if (fails) return nullptr;
    ZorvFakeObject* number = make_object("number");
    number->number_type = type;
    if (type == kCFNumberSInt32Type) {
        std::memcpy(&number->int_value, value, sizeof number->int_value);
    } else if (type == kCFNumberDoubleType) {
        std::memcpy(&number->double_value, value, sizeof number->double_value);
    } else {
        error("CFNumberCreate: unexpected number type");
    }
    return number;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks* key_callbacks,
                                   const CFDictionaryValueCallBacks* value_callbacks) {
    const bool fails = call("CFDictionaryCreate");
    check_allocator(allocator, "CFDictionaryCreate");
    ZorvFakeObject probe;
    for (CFIndex i = 0; i < count; ++i) {
        const auto* key = static_cast<const ZorvFakeObject*>(keys[i]);
        const auto* value = static_cast<const ZorvFakeObject*>(values[i]);
        check_alive(key, "CFDictionaryCreate key");
        check_alive(value, "CFDictionaryCreate value");
        probe.keys.push_back(key);
        probe.values.push_back(value);
    }
    probe.kind = "dictionary";
    probe.number_type = (key_callbacks == &kCFTypeDictionaryKeyCallBacks &&
                         value_callbacks == &kCFTypeDictionaryValueCallBacks)
                            ? 1
                            : 0;
    state().dictionaries.push_back(snapshot(&probe));
    if (fails) return nullptr;
    ZorvFakeObject* dictionary = make_object("dictionary");
    dictionary->keys = probe.keys;
    dictionary->values = probe.values;
    dictionary->number_type = probe.number_type;
    for (const ZorvFakeObject* key : dictionary->keys)
        retain(key);
    for (const ZorvFakeObject* value : dictionary->values)
        retain(value);
    return dictionary;
}

void CFRelease(CFTypeRef object) {
    const auto* o = static_cast<const ZorvFakeObject*>(object);
    call("CFRelease(" + (o == nullptr ? std::string("NULL") : o->kind) + ")");
    if (o != nullptr && o->constant) error("CFRelease of a constant " + o->kind);
    release(o, "CFRelease");
}

CGImageSourceRef CGImageSourceCreateWithURL(CFURLRef url, CFDictionaryRef options) {
    const bool fails = call("CGImageSourceCreateWithURL");
    check_alive(url, "CGImageSourceCreateWithURL");
    if (options != nullptr) error("CGImageSourceCreateWithURL: options given");
    if (fails) return nullptr;
    return make_object("image source");
}

CGImageRef CGImageSourceCreateThumbnailAtIndex(CGImageSourceRef source, size_t index,
                                               CFDictionaryRef options) {
    const bool fails = call("CGImageSourceCreateThumbnailAtIndex");
    check_alive(source, "CGImageSourceCreateThumbnailAtIndex source");
    check_alive(options, "CGImageSourceCreateThumbnailAtIndex options");
    if (index != 0) error("CGImageSourceCreateThumbnailAtIndex: index not 0");
    state().thumbnail_options = snapshot(options);
    if (fails) return nullptr;
    ZorvFakeObject* image = make_object("image");
    image->width = state().thumbnail_width;
    image->height = state().thumbnail_height;
    return image;
}

CGImageDestinationRef CGImageDestinationCreateWithURL(CFURLRef url, CFStringRef type, size_t count,
                                                      CFDictionaryRef options) {
    const bool fails = call("CGImageDestinationCreateWithURL");
    check_alive(url, "CGImageDestinationCreateWithURL");
    state().destination_type = type != nullptr ? type->text : "null";
    state().destination_count = count;
    if (options != nullptr) error("CGImageDestinationCreateWithURL: options given");
    if (fails) return nullptr;
    return make_object("image destination");
}

void CGImageDestinationAddImage(CGImageDestinationRef destination, CGImageRef image,
                                CFDictionaryRef properties) {
    call("CGImageDestinationAddImage");
    check_alive(destination, "CGImageDestinationAddImage destination");
    check_alive(image, "CGImageDestinationAddImage image");
    check_alive(properties, "CGImageDestinationAddImage properties");
    state().image_properties = snapshot(properties);
    state().image_added = true;
}

bool CGImageDestinationFinalize(CGImageDestinationRef destination) {
    const bool fails = call("CGImageDestinationFinalize");
    check_alive(destination, "CGImageDestinationFinalize");
    if (!state().image_added) error("CGImageDestinationFinalize before an image was added");
    return !fails;
}

size_t CGImageGetWidth(CGImageRef image) {
    call("CGImageGetWidth");
    check_alive(image, "CGImageGetWidth");
    return image != nullptr ? image->width : 0;
}

size_t CGImageGetHeight(CGImageRef image) {
    call("CGImageGetHeight");
    check_alive(image, "CGImageGetHeight");
    return image != nullptr ? image->height : 0;
}

void CGImageRelease(CGImageRef image) {
    call(std::string("CGImageRelease(") + (image == nullptr ? "NULL" : image->kind) + ")");
    if (image != nullptr) release(image, "CGImageRelease");  // CGImageRelease(NULL) is allowed
}

}  // extern "C"
