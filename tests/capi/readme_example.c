/* xwd2ppm: an XWD file to a binary PPM, through libxwdimage. */
#include <stdio.h>
#include <stdlib.h>
#include <xwdimage/xwdimage.h>

/* The status of each call gates the next, so the first failure skips the remaining work and
   reaches the message; past the argument check, the cleanup at the end runs on every path. */
int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s IN.xwd OUT.ppm\n", argv[0]);
        return 2;
    }
    xwdimage_image *img = NULL;
    xwdimage_info info;
    unsigned char *px = NULL;
    int st = xwdimage_open_file(argv[1], &img);
    if (st == XWDIMAGE_OK) st = xwdimage_get_info(img, &info);
    if (st == XWDIMAGE_OK) {
        /* Widened before multiplying, since int arithmetic could overflow: 40000 x 40000 pixels
           need 4,800,000,000 bytes. */
        size_t stride = (size_t)info.width * 3;
        px = malloc(stride * (size_t)info.height);
        st = px ? xwdimage_decode(img, XWDIMAGE_RGB8, px, stride) : XWDIMAGE_E_NO_MEMORY;
    }
    if (st == XWDIMAGE_OK) {
        FILE *out = fopen(argv[2], "wb");
        size_t n = (size_t)info.width * 3 * (size_t)info.height;
        /* Closing is tested too, because buffered bytes may fail to reach the disk only then. */
        if (!out || fprintf(out, "P6\n%d %d\n255\n", (int)info.width, (int)info.height) < 0 ||
            fwrite(px, 1, n, out) != n || fclose(out) != 0) {
            perror(argv[2]);
            st = XWDIMAGE_E_WRITE;
        }
    } else {
        fprintf(stderr, "%s\n", xwdimage_message(img, st)); /* it names the file */
    }
    free(px);
    xwdimage_close(img);
    return st == XWDIMAGE_OK ? 0 : 1;
}
