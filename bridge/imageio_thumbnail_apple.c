/* The thumbnail bridge on Apple ImageIO. Every object created here is released on every path;
 * the out values are written only just before the image is handed to the destination. */
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <ImageIO/ImageIO.h>
#include <stdbool.h>
#include <string.h>

#include "zorv_imageio_thumbnail.h"

static CFURLRef file_url(const char* path) {
    return CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, (const UInt8*)path,
                                                   (CFIndex)strlen(path), false);
}

/* Step 4: the upright thumbnail of image 0, made from the full image, never cached. The
 * options and the number are released here whatever the outcome. */
static CGImageRef make_thumbnail(CGImageSourceRef source, int32_t max_pixel_size) {
    CFNumberRef max_size =
        CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &max_pixel_size);
    if (max_size == NULL) return NULL;
    const void* keys[5] = {
        kCGImageSourceCreateThumbnailFromImageAlways,
        kCGImageSourceThumbnailMaxPixelSize,
        kCGImageSourceCreateThumbnailWithTransform,
        kCGImageSourceShouldCacheImmediately,
        kCGImageSourceShouldCache,
    };
    const void* values[5] = {kCFBooleanTrue, max_size, kCFBooleanTrue, kCFBooleanFalse,
                             kCFBooleanFalse};
    CFDictionaryRef options =
        CFDictionaryCreate(kCFAllocatorDefault, keys, values, 5, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks);
    CGImageRef thumbnail = NULL;
    if (options != NULL) {
        thumbnail = CGImageSourceCreateThumbnailAtIndex(source, 0, options);
        CFRelease(options);
    }
    CFRelease(max_size);
    return thumbnail;
}

/* Steps 7 to 11, with the destination and the thumbnail in hand; releases neither. */
static int32_t write_thumbnail(CGImageDestinationRef destination, CGImageRef thumbnail,
                               int32_t* out_width, int32_t* out_height, double quality) {
    double clamped = quality;
    if (clamped < 0.0) clamped = 0.0;
    if (clamped > 1.0) clamped = 1.0;
    CFNumberRef quality_number = CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &clamped);
    if (quality_number == NULL) return 7;
    const void* key = kCGImageDestinationLossyCompressionQuality;
    const void* value = quality_number;
    CFDictionaryRef properties =
        CFDictionaryCreate(kCFAllocatorDefault, &key, &value, 1, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks);
    if (properties == NULL) {
        CFRelease(quality_number);
        return 7;
    }
    *out_width = (int32_t)(uint32_t)CGImageGetWidth(thumbnail);
    *out_height = (int32_t)(uint32_t)CGImageGetHeight(thumbnail);
    CGImageDestinationAddImage(destination, thumbnail, properties);
    const bool finalized = CGImageDestinationFinalize(destination);
    CFRelease(properties);
    CFRelease(quality_number);
    return finalized ? 0 : 7;
}

int32_t zorv_imageio_thumbnail(const char* source_path, const char* destination_path,
                               int32_t max_pixel_size, int32_t* out_width, int32_t* out_height,
                               double quality) {
    if (source_path == NULL || destination_path == NULL || out_width == NULL ||
        out_height == NULL || max_pixel_size <= 0) {
        return 1;
    }

    CFURLRef source_url = file_url(source_path);
    if (source_url == NULL) return 2;
    CGImageSourceRef source = CGImageSourceCreateWithURL(source_url, NULL);
    CFRelease(source_url);
    if (source == NULL) return 3;

    CGImageRef thumbnail = make_thumbnail(source, max_pixel_size);
    CFRelease(source);
    if (thumbnail == NULL) return 4;

    CFURLRef destination_url = file_url(destination_path);
    if (destination_url == NULL) {
        CGImageRelease(thumbnail);
        return 5;
    }
    CGImageDestinationRef destination =
        CGImageDestinationCreateWithURL(destination_url, CFSTR("public.jpeg"), 1, NULL);
    CFRelease(destination_url);
    if (destination == NULL) {
        CGImageRelease(thumbnail);
        return 6;
    }

    const int32_t code = write_thumbnail(destination, thumbnail, out_width, out_height, quality);
    CFRelease(destination);
    CGImageRelease(thumbnail);
    return code;
}
