/* xwd_host: an XWD file to a binary PPM through the filter module, hosted as a program that
 * links the imaging kernel does it: the kernel's krn* functions are in the global scope, the
 * module is opened with dlopen and its entry points are looked up by name.
 * Usage: xwd_host MODULE IN.xwd OUT.ppm (32-bit pictures: rows of blue, green, red, pad). */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <xwdfilter/kernel_extras.h>
#include <xwdfilter/xwdfilter.h>

/* The picture being collected: rgb holds width * height * 3 bytes, top row first as the PPM wants
   them, and rows counts the rows accepted so far. */
struct picture {
    int32_t width, height;
    unsigned char *rgb;
    int32_t rows;
};

/* The module calls this during fltLoad, once for each row. It finds its picture through
   hostData[0], which main sets before the load. */
static int32_t take_row(int32_t context, HostBitmap *bitmap, uint8_t *row, int32_t flags,
                        int32_t index, int32_t count, int32_t value) {
    struct picture *pic = (struct picture *)bitmap->hostData[0];
    (void)context, (void)flags, (void)value;
    /* Rows are taken one at a time and only inside the picture, since index decides where in rgb
       the pixels go. */
    if (count != 1 || index < 0 || index >= pic->height) return STATUS_BAD_POINTER;
    for (int32_t x = 0; x < pic->width; ++x) {
        /* Widened to size_t before multiplying, because at the accepted limit of 65536 x 65536 the
           product does not fit in 32 bits. At width 10, row 2, x 3 the offset is (20 + 3) * 3 =
           69. */
        unsigned char *px = pic->rgb + ((size_t)index * (size_t)pic->width + (size_t)x) * 3;
        px[0] = row[x * 4 + 2];
        px[1] = row[x * 4 + 1];
        px[2] = row[x * 4 + 0];
    }
    pic->rows++;
    return STATUS_SUCCESS;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s MODULE IN.xwd OUT.ppm\n", argv[0]);
        return 2;
    }
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    FltInfoFn info = (FltInfoFn)dlsym(module, "fltInfo");
    FltLoadFn load = (FltLoadFn)dlsym(module, "fltLoad");
    if (!info || !load) {
        fprintf(stderr, "%s: no fltInfo or fltLoad\n", argv[1]);
        return 1;
    }

    ImageInfo image;
    memset(&image, 0, sizeof image);
    InfoRequest ask;
    memset(&ask, 0, sizeof ask);
    ask.fileHandle = krnOpen(argv[2], KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION);
    if (ask.fileHandle < 0) {
        fprintf(stderr, "%s: cannot open\n", argv[2]);
        return 1;
    }
    ask.info = &image;
    int32_t st = info(&ask);
    krnClose(ask.fileHandle);
    /* The rest relies on these checks: take_row reads four bytes for each pixel, and the buffer
       size is computed from both dimensions. */
    if (st != STATUS_SUCCESS || image.bitsPerPixel != 32 || image.width <= 0 ||
        image.height <= 0 || image.width > 65536 || image.height > 65536) {
        fprintf(stderr, "%s: fltInfo %d, %d bits per pixel (a 32-bit picture is wanted)\n",
                argv[2], (int)st, (int)image.bitsPerPixel);
        return 1;
    }

    struct picture pic = {image.width, image.height, NULL, 0};
    /* Zeroed memory, released on each way out from here on. */
    pic.rgb = calloc((size_t)image.width * (size_t)image.height, 3);
    if (!pic.rgb) return 1;
    HostBitmap bitmap;
    memset(&bitmap, 0, sizeof bitmap);
    bitmap.height = image.height;
    bitmap.bitsPerPixel = 32;
    bitmap.hostData[0] = &pic;
    LoadRequest request;
    memset(&request, 0, sizeof request);
    /* fltLoad is given the file's name, not a handle, so the handle used for fltInfo could be
       closed before this. */
    request.fileName = argv[2];
    request.bitmap = &bitmap;
    request.rowCallback = take_row;
    st = load(&request);
    /* Before the status check, so that a palette attached by a load that then failed is released
       too. */
    if (bitmap.palette) krnPaletteFree(bitmap.palette);
    /* A success status alone is not enough: the rows must also add up to the height, or part of
       the picture would stay black. */
    if (st != STATUS_SUCCESS || pic.rows != pic.height) {
        fprintf(stderr, "%s: fltLoad %d, %d of %d rows\n", argv[2], (int)st, (int)pic.rows,
                (int)pic.height);
        free(pic.rgb);
        return 1;
    }

    FILE *out = fopen(argv[3], "wb");
    const size_t n = (size_t)pic.width * (size_t)pic.height * 3;
    int ok = out && fprintf(out, "P6\n%d %d\n255\n", (int)pic.width, (int)pic.height) > 0 &&
             fwrite(pic.rgb, 1, n, out) == n;
    /* Buffered bytes may be written only here, so a full disk can show up first at the close. The
       file is closed even when an earlier write failed. */
    if (out && fclose(out) != 0) ok = 0;
    free(pic.rgb);
    if (!ok) {
        perror(argv[3]);
        return 1;
    }
    return 0;
}
