/* A stand-in for the parts of Apple's CoreFoundation, CoreGraphics and ImageIO that the
 * thumbnail bridge and the desktop services use, so its source compiles and runs on any system against a fake
 * (fake_apple_frameworks.cpp) that records every call and counts every object. Written from
 * the documented signatures; the object types are our own opaque structs. */
#ifndef ZORV_FAKE_APPLE_FRAMEWORKS_H
#define ZORV_FAKE_APPLE_FRAMEWORKS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares enough of Apple's C interface, under the same names, to take an image from a file URL
   and an option dictionary through a source to a thumbnail, and from there into a destination that
   is finalized. Functions with Create in their name hand the caller a reference, which goes back
   through CFRelease or, for an image, CGImageRelease. The C linkage gives C and C++ callers the
   same symbols. */
typedef unsigned char UInt8;
typedef unsigned short UInt16;
typedef UInt16 UniChar;
typedef unsigned char Boolean;
typedef long CFIndex;

/* Being a plain const void*, this accepts any of the reference types below without a cast, which
   is what lets one CFRelease serve them all. */
typedef const void* CFTypeRef;
/* These references all point to one struct, so the compiler cannot tell a string from a URL; it
   only stops a const reference from being passed where a CGImage type is expected. */
typedef const struct ZorvFakeObject* CFAllocatorRef;
typedef const struct ZorvFakeObject* CFStringRef;
typedef const struct ZorvFakeObject* CFURLRef;
typedef const struct ZorvFakeObject* CFNumberRef;
typedef const struct ZorvFakeObject* CFBooleanRef;
typedef const struct ZorvFakeObject* CFDictionaryRef;
typedef struct ZorvFakeObject* CGImageRef;
typedef struct ZorvFakeObject* CGImageSourceRef;
typedef struct ZorvFakeObject* CGImageDestinationRef;

typedef CFIndex CFNumberType;
enum { kCFNumberSInt32Type = 3, kCFNumberDoubleType = 13 };

typedef struct {
    CFIndex version;
    const void* callbacks[5];
} CFDictionaryKeyCallBacks;
typedef struct {
    CFIndex version;
    const void* callbacks[4];
} CFDictionaryValueCallBacks;

extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

extern const CFStringRef kCGImageSourceCreateThumbnailFromImageAlways;
extern const CFStringRef kCGImageSourceThumbnailMaxPixelSize;
extern const CFStringRef kCGImageSourceCreateThumbnailWithTransform;
extern const CFStringRef kCGImageSourceShouldCacheImmediately;
extern const CFStringRef kCGImageSourceShouldCache;
extern const CFStringRef kCGImageDestinationLossyCompressionQuality;

/* CFSTR("literal"): a constant string that is never released. */
CFStringRef zorv_fake_constant_string(const char* literal);
/* The empty strings on both sides make this compile for string literals only; text known at run
   time has to go to zorv_fake_constant_string directly. */
#define CFSTR(literal) zorv_fake_constant_string("" literal "")

/* The count is in UTF-16 units, not characters: an emoji outside the basic plane takes two. */
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef allocator, const UniChar* chars,
                                        CFIndex count);
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* buffer,
                                                 CFIndex buffer_length, Boolean is_directory);
/* The value is read through an untyped pointer, so it must point to a 32-bit integer or a double
   to match the type given. */
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* value);
/* Keys and values are parallel arrays, each with count entries. */
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks* key_callbacks,
                                   const CFDictionaryValueCallBacks* value_callbacks);
void CFRelease(CFTypeRef object);

CGImageSourceRef CGImageSourceCreateWithURL(CFURLRef url, CFDictionaryRef options);
CGImageRef CGImageSourceCreateThumbnailAtIndex(CGImageSourceRef source, size_t index,
                                               CFDictionaryRef options);
CGImageDestinationRef CGImageDestinationCreateWithURL(CFURLRef url, CFStringRef type, size_t count,
                                                      CFDictionaryRef options);
/* Returns nothing, so a failed write shows only in the result of CGImageDestinationFinalize, which
   has to come after the image is added. */
void CGImageDestinationAddImage(CGImageDestinationRef destination, CGImageRef image,
                                CFDictionaryRef properties);
bool CGImageDestinationFinalize(CGImageDestinationRef destination);

size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
void CGImageRelease(CGImageRef image);

#ifdef __cplusplus
}
#endif

#endif
