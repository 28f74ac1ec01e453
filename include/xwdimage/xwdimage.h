/* xwdimage: reading and writing XWD (X Window Dump) files through the XWD filter module.
 *
 * A small C interface for programs and plugins that want XWD images without hosting the module
 * themselves. It loads the filter module (libxwdfilter.so) the way xwdtool does: from the path
 * in the environment variable XWDFILTER_MODULE when set, else from the library's module folder
 * (beside libxwdimage.so, or lib/xwdfilter/ of an installed tree). The reference imaging kernel
 * (libimgkernel.so) is made globally visible before the module is loaded, so the library works
 * when it is itself loaded with local scope (dlopen RTLD_LOCAL, Python's ctypes, plugins).
 *
 * Every function returns a status: XWDIMAGE_OK (0) or a negative XWDIMAGE_E_* code;
 * xwdimage_strerror() gives it in words. Independent calls on independent images may run at
 * the same time on different threads; one image must not be used by two threads at once.
 *
 * Example: an XWD file to RGBA pixels.
 *
 *     xwdimage_image *img;
 *     xwdimage_info info;
 *     int st = xwdimage_open_file("shot.xwd", &img);
 *     if (st == XWDIMAGE_OK) st = xwdimage_get_info(img, &info);
 *     if (st == XWDIMAGE_OK) {
 *         size_t stride = (size_t)info.width * 4;
 *         unsigned char *px = malloc(stride * info.height);
 *         st = xwdimage_decode(img, XWDIMAGE_RGBA8, px, stride);
 *         ...
 *     }
 *     if (st != XWDIMAGE_OK) fprintf(stderr, "%s\n", xwdimage_message(img, st));
 *     xwdimage_close(img);
 */
#ifndef XWDIMAGE_XWDIMAGE_H
#define XWDIMAGE_XWDIMAGE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define XWDIMAGE_API __declspec(dllexport)
#elif defined(__GNUC__)
#  define XWDIMAGE_API __attribute__((visibility("default")))
#else
#  define XWDIMAGE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses. */
#define XWDIMAGE_OK 0
#define XWDIMAGE_E_ARGUMENT (-1)    /* a null pointer, a bad layout, a stride too small */
#define XWDIMAGE_E_MODULE (-2)      /* the filter module or the kernel could not be loaded */
#define XWDIMAGE_E_OPEN (-3)        /* the file could not be opened or created */
#define XWDIMAGE_E_NOT_XWD (-4)     /* the data is not an XWD file */
#define XWDIMAGE_E_TRUNCATED (-5)   /* the file ends before its image data does */
#define XWDIMAGE_E_UNSUPPORTED (-6) /* an XWD file whose layout cannot be decoded */
#define XWDIMAGE_E_NO_MEMORY (-7)
#define XWDIMAGE_E_WRITE (-8)       /* the output could not be written */
#define XWDIMAGE_E_TOO_LARGE (-9)   /* more pixels than the library accepts */
#define XWDIMAGE_E_FAILED (-10)     /* any other failure; the message says which */
#define XWDIMAGE_E_CHANGED (-11)    /* the file changed since it was opened (decoding) */

/* Pixel layouts of decoded and written buffers: 8 bits a sample, rows `stride` bytes apart. */
typedef enum xwdimage_layout {
    XWDIMAGE_RGBA8 = 1, /* red, green, blue, alpha (always 255 when decoding) */
    XWDIMAGE_RGB8 = 2,  /* red, green, blue */
    XWDIMAGE_BGRA8 = 3, /* blue, green, red, alpha: the order of Qt's RGB32 and Cairo's ARGB32 */
    XWDIMAGE_INDEX8 = 4, /* one palette index a byte (indexed images, see xwdimage_palette) */
    XWDIMAGE_GREY8 = 5   /* one grey level a byte: a grey colour's level, another colour's luma
                            (0.299 R + 0.587 G + 0.114 B, rounded); written as 8-bit grey */
} xwdimage_layout;

typedef struct xwdimage_info {
    int generation;     /* 11 (X11, file_version 7) or 10 (X10, file_version 6) */
    int32_t width;
    int32_t height;
    int bits_per_pixel; /* as the module delivers rows: 1, 4 or 8 (indexed) or 32 (colour) */
    int indexed;        /* 1 when pixels are palette indices (bits_per_pixel <= 8) */
    int grey;           /* 1 when every palette entry is grey (indexed images only) */
    int palette_size;   /* entries of the palette, 0 for colour images */
} xwdimage_info;

typedef struct xwdimage_image xwdimage_image;

/* Opens an XWD file, or XWD data in memory (copied: the caller's buffer may go away after the
 * call). Reads and checks the header and colour map; pixels are decoded by xwdimage_decode.
 * Data shorter than the header says it is (header, colour map, image data) is refused here,
 * XWDIMAGE_E_TRUNCATED "file ends early", so that nothing is allocated for its pixels. A
 * file's name is only ever a path of the file system. On failure *image may still be set, so
 * that xwdimage_message can say why; close it in every case. */
XWDIMAGE_API int xwdimage_open_file(const char *path, xwdimage_image **image);
XWDIMAGE_API int xwdimage_open_memory(const void *data, size_t size, xwdimage_image **image);
/* As xwdimage_open_memory, but the caller's bytes are used where they are, not copied: they
 * must stay valid and unchanged until the image is closed. */
XWDIMAGE_API int xwdimage_open_memory_borrowed(const void *data, size_t size,
                                               xwdimage_image **image);
/* Opens the XWD file open for reading on `fd`; the caller keeps `fd`. A regular file is read
 * through a duplicate of the descriptor, from the file's start, at the opening and at each
 * decode (only the bytes needed, no copy of the file); anything else (a pipe) is read whole
 * now and decoded from memory. */
XWDIMAGE_API int xwdimage_open_descriptor(int fd, xwdimage_image **image);
XWDIMAGE_API void xwdimage_close(xwdimage_image *image);

XWDIMAGE_API int xwdimage_get_info(const xwdimage_image *image, xwdimage_info *info);

/* What the header at the start of `data` says, where `data` may be only the first bytes of a
 * file (an incremental loader announces the size once the header is in): generation, width,
 * height, bits_per_pixel and indexed as xwdimage_get_info gives them, grey and palette_size 0.
 * Refuses what xwdimage_open_memory refuses, except data that ends before its image data. */
XWDIMAGE_API int xwdimage_header_info(const void *data, size_t size, xwdimage_info *info);

/* Whether `size` bytes at `data` begin an XWD file of either generation (1) or not (0): the
 * test behind content sniffing. Needs no module. */
XWDIMAGE_API int xwdimage_is_xwd(const void *data, size_t size);

/* Decodes every row into `pixels`, `stride` bytes a row (at least width x bytes per pixel).
 * XWDIMAGE_INDEX8 needs an indexed image. On failure the rows that arrived are in place. */
XWDIMAGE_API int xwdimage_decode(xwdimage_image *image, xwdimage_layout layout, void *pixels,
                                 size_t stride);

/* As xwdimage_decode, into a buffer of `size` bytes: one too small for the rows, (height - 1)
 * x stride + width x bytes per pixel, is refused (XWDIMAGE_E_ARGUMENT) before anything is
 * read. */
XWDIMAGE_API int xwdimage_decode_buffer(xwdimage_image *image, xwdimage_layout layout,
                                        void *pixels, size_t stride, size_t size);

/* The palette of an indexed image after xwdimage_decode: `rgb` receives up to 256 entries of
 * red, green, blue (768 bytes); *count their number. */
XWDIMAGE_API int xwdimage_palette(const xwdimage_image *image, uint8_t rgb[768], int *count);

/* What went wrong with `image` in words (the module's and the system's reasons where known),
 * or the words for `status` when `image` is null. Valid until the image is closed. With a null
 * `image` after a failed xwdimage_write_file, xwdimage_write_memory, xwdimage_convert_file or
 * xwdimage_convert_memory, the words of that call's failure on the calling thread (valid until
 * its next such call). */
XWDIMAGE_API const char *xwdimage_message(const xwdimage_image *image, int status);
/* The words for a status alone; a static string. */
XWDIMAGE_API const char *xwdimage_strerror(int status);

/* What to write. */
typedef struct xwdimage_write_options {
    int generation;     /* 11 (default when 0) or 10 */
    int bits_per_pixel; /* 0: 24 for colour sources (X10: 8), 1/4/8 by palette size for
                           indexed ones; else 1, 4, 8, 16, 24 or 32 (X10: 1, 4, 8) */
} xwdimage_write_options;

/* A picture to write: `pixels` in `layout`, rows `stride` bytes apart; for XWDIMAGE_INDEX8,
 * `palette_rgb` holds `palette_size` (1 to 256) entries of red, green, blue. Alpha is ignored. */
typedef struct xwdimage_picture {
    int32_t width;
    int32_t height;
    xwdimage_layout layout;
    const void *pixels;
    size_t stride;
    const uint8_t *palette_rgb;
    int palette_size;
} xwdimage_picture;

/* Writes the picture as an XWD file; `options` may be null (the defaults). An existing file is
 * replaced only when the whole file was written. */
XWDIMAGE_API int xwdimage_write_file(const char *path, const xwdimage_picture *picture,
                                     const xwdimage_write_options *options);
/* Writes the picture into memory: *data (free it with xwdimage_free) and *size. No file is
 * made on the way (TMPDIR plays no part). */
XWDIMAGE_API int xwdimage_write_memory(const xwdimage_picture *picture,
                                       const xwdimage_write_options *options, void **data,
                                       size_t *size);
XWDIMAGE_API void xwdimage_free(void *data);

/* Converting a file, as `xwdtool convert INPUT OUTPUT` does: XWD to PNG, PBM, PGM, PPM, PNM,
 * PAM or XWD, and PNG or Netpbm to XWD (or to each other). */
typedef enum xwdimage_file_type {
    XWDIMAGE_TYPE_AUTO = 0, /* output: by the file name's extension; input: by content */
    XWDIMAGE_TYPE_XWD = 1,
    XWDIMAGE_TYPE_PNG = 2,
    XWDIMAGE_TYPE_PBM = 3,
    XWDIMAGE_TYPE_PGM = 4,
    XWDIMAGE_TYPE_PPM = 5,
    XWDIMAGE_TYPE_PNM = 6, /* output: PBM, PGM or PPM by what the pixels need */
    XWDIMAGE_TYPE_PAM = 7  /* output: BLACKANDWHITE, GRAYSCALE or RGB by what the pixels need */
} xwdimage_file_type;

/* Fill with xwdimage_convert_options_init, then change what differs (a zeroed struct means
 * PNG compression level 0). */
typedef struct xwdimage_convert_options {
    int output_type;    /* an xwdimage_file_type; AUTO takes it from the output's extension
                           (.xwd .png .pbm .pgm .ppm .pnm .pam, any case); required in memory */
    int input_type;     /* AUTO: any type by content; else the content must be of this type
                           (any Netpbm content for a Netpbm type) */
    int generation;     /* XWD output: 11 (default when 0) or 10 */
    int bits_per_pixel; /* XWD output: 0 for the default (1, 4 or 8 for palette pictures by
                           palette size, 8 for grey, 24 for colour); else 1, 4, 8, 16, 24 or 32
                           (X10: 1, 4 or 8); 8 or fewer reduce the colours */
    int compression;    /* PNG output: zlib's levels, 0 (fastest) to 9 (smallest); default 7 */
    int threads;        /* PNG output: threads that deflate one picture; 0: every core. The
                           bytes do not depend on it. */
    uint64_t max_pixels; /* inputs of more pixels (width x height) are refused before any pixel
                            memory is taken (XWDIMAGE_E_TOO_LARGE); 0: 2^27 */
} xwdimage_convert_options;

/* The defaults: every type by name and content, X11 at the picture's depth, PNG level 7 on
 * every core, the pixel limit 2^27. */
XWDIMAGE_API void xwdimage_convert_options_init(xwdimage_convert_options *options);

/* Converts the file `input` to `output`; `options` may be null (the defaults). The output is
 * written to a temporary file in its folder and renamed over `output` only when complete: a
 * failure leaves no output and an existing one as it was. An existing output is replaced as
 * xwdtool replaces it (its permission bits kept; one this process may not write refused with
 * XWDIMAGE_E_OPEN, as the shell refuses to redirect into it). On failure
 * xwdimage_message(NULL, status) names the file (input or output) and says why. */
XWDIMAGE_API int xwdimage_convert_file(const char *input, const char *output,
                                       const xwdimage_convert_options *options);
/* The same conversion from `size` bytes at `data` to memory: *out (free it with xwdimage_free)
 * and *out_size. options->output_type must name the type. */
XWDIMAGE_API int xwdimage_convert_memory(const void *data, size_t size,
                                         const xwdimage_convert_options *options, void **out,
                                         size_t *out_size);

/* Library version, e.g. "1.1.0". */
XWDIMAGE_API const char *xwdimage_version(void);

#ifdef __cplusplus
}
#endif

#endif
