// Control and inspection of the fake Apple frameworks (fake_apple_frameworks.h) for tests:
// which call fails, what the code under test passed, and whether every object it created was
// released exactly once.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace zorv::fake_apple {

struct Dictionary {
    std::vector<std::string> keys;    // key names, in the order given
    std::vector<std::string> values;  // "true", "false", "sint32:1000", "double:0.62", ...
    bool cftype_callbacks = false;    // kCFTypeDictionaryKeyCallBacks and ...ValueCallBacks
};

struct State {
    // Every call, in order; releases name what they release: "CFRelease(url)".
    std::vector<std::string> calls;
    // Misuse seen: null or double releases, constants released, foreign allocators, objects
    // used after release. Empty when the code under test behaved.
    std::vector<std::string> errors;

    // What was passed.
    std::vector<std::string> url_paths;    // bytes given to CFURLCreateFromFileSystemRepresentation
    std::vector<Dictionary> dictionaries;  // every CFDictionaryCreate, in order
    Dictionary thumbnail_options;          // as seen by CGImageSourceCreateThumbnailAtIndex
    Dictionary image_properties;           // as seen by CGImageDestinationAddImage
    std::string destination_type;
    std::size_t destination_count = 0;
    bool image_added = false;

    // Behaviour: the n-th call (from 1) of the named function returns null (or false for
    // CGImageDestinationFinalize).
    std::map<std::string, int> fail_call;
    std::size_t thumbnail_width = 750, thumbnail_height = 1000;

    int created = 0;   // objects created by the fake for the code under test
    int released = 0;  // of those, freed by their last release
};

// Starts a fresh run: forgets all calls and objects.
void reset();
// The text of a CFString the fake made (CFSTR or CFStringCreateWithCharacters), as UTF-8;
// records an error when `object` is no string or was released.
std::string text_of(const void* object);
State& state();
inline int live_objects() {
    return state().created - state().released;
}

}  // namespace zorv::fake_apple
