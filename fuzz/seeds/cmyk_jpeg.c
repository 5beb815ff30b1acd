/* Writes a small CMYK or YCCK JPEG (with the Adobe marker libjpeg adds) to standard output;
 * cjpeg cannot make either from the picture formats it reads.
 *   cmyk_jpeg cmyk|ycck WIDTH HEIGHT > out.jpg */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s cmyk|ycck WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    const int ycck = strcmp(argv[1], "ycck") == 0;
    const int width = atoi(argv[2]), height = atoi(argv[3]);
    if (width <= 0 || height <= 0) return 2;

    struct jpeg_compress_struct cinfo;
    struct jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, stdout);
    cinfo.image_width = (JDIMENSION)width;
    cinfo.image_height = (JDIMENSION)height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, ycck ? JCS_YCCK : JCS_CMYK);
    jpeg_set_quality(&cinfo, 75, TRUE);
    jpeg_start_compress(&cinfo, TRUE);

    JSAMPLE* row = malloc((size_t)width * 4);
    if (row == NULL) return 1;
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = (int)cinfo.next_scanline;
        for (int x = 0; x < width; ++x) {
            row[4 * x + 0] = (JSAMPLE)(x * 255 / width);
            row[4 * x + 1] = (JSAMPLE)(y * 255 / height);
            row[4 * x + 2] = (JSAMPLE)((x ^ y) & 0xFF);
            row[4 * x + 3] = (JSAMPLE)((x + y) % 64);
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    free(row);
    return 0;
}
