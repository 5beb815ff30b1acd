/* The thumbnail bridge: one C-linkage function that reads an image file and writes an upright
 * JPEG thumbnail whose long edge is at most a given size.
 *
 * Return codes:
 *   0  thumbnail written; *out_width and *out_height hold its size
 *   1  bad arguments: a null path or out pointer, or max_pixel_size <= 0
 *   2  the source path gave no file URL
 *   3  no image source could be opened on it
 *   4  no thumbnail could be made from its first image
 *   5  the destination path gave no file URL
 *   6  no JPEG destination could be created on it
 *   7  writing the destination did not complete
 * The out values are written only on the way to 0 and 7; for 1 to 6 they keep what the caller
 * put there. Quality is on the scale 0 to 1 and clamped to it.
 *
 * On macOS this is Apple ImageIO (imageio_thumbnail_apple.c); elsewhere a libjpeg-turbo
 * version with the same contract (imageio_thumbnail_portable.cpp). */
#ifndef ZORV_IMAGEIO_THUMBNAIL_H
#define ZORV_IMAGEIO_THUMBNAIL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t zorv_imageio_thumbnail(const char* source_path, const char* destination_path,
                               int32_t max_pixel_size, int32_t* out_width, int32_t* out_height,
                               double quality);

#ifdef __cplusplus
}
#endif

#endif
