/* Loads libxwdimage.so with local scope, as plugin hosts and Python's ctypes do, in a program
 * that links no kernel: the library must make the kernel's symbols global itself before the
 * filter module can be loaded. Decodes an XWD file and compares it with its PPM reference
 * (P6, maxval 255, exact).
 * Usage: dlopen_local LIBXWDIMAGE FILE.xwd REFERENCE.ppm */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "xwdimage/xwdimage.h"

static void* need(void* lib, const char* name) {
    void* f = dlsym(lib, name);
    if (!f) {
        fprintf(stderr, "missing %s\n", name);
        exit(1);
    }
    return f;
}

/* The next number of a Netpbm header, past white space and comments. */
static int headerNumber(FILE* f) {
    int c = fgetc(f), n = -1;
    while (c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        if (c == '#')
            while (c != '\n' && c != EOF) c = fgetc(f);
        c = fgetc(f);
    }
    while (c >= '0' && c <= '9') {
        n = (n < 0 ? 0 : n * 10) + (c - '0');
        c = fgetc(f);
    }
    return n; /* the single white space after it has been read */
}

static unsigned char* readPpm(const char* path, int* w, int* h) {
    FILE* f = fopen(path, "rb");
    if (!f || fgetc(f) != 'P' || fgetc(f) != '6' || (*w = headerNumber(f)) <= 0 ||
        (*h = headerNumber(f)) <= 0 || headerNumber(f) != 255) {
        fprintf(stderr, "%s: not a P6 file of maxval 255\n", path);
        exit(1);
    }
    size_t n = (size_t)*w * (size_t)*h * 3;
    unsigned char* px = malloc(n);
    if (!px || fread(px, 1, n, f) != n) {
        fprintf(stderr, "%s: short\n", path);
        exit(1);
    }
    fclose(f);
    return px;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: dlopen_local LIB FILE REFERENCE\n");
        return 2;
    }
    if (dlsym(RTLD_DEFAULT, "krnOpen")) {
        fprintf(stderr, "the kernel is already global: the test proves nothing\n");
        return 1;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    int (*open_file)(const char*, xwdimage_image**) = (int (*)(const char*, xwdimage_image**))need(lib, "xwdimage_open_file");
    int (*get_info)(const xwdimage_image*, xwdimage_info*) = (int (*)(const xwdimage_image*, xwdimage_info*))need(lib, "xwdimage_get_info");
    int (*decode)(xwdimage_image*, xwdimage_layout, void*, size_t) = (int (*)(xwdimage_image*, xwdimage_layout, void*, size_t))need(lib, "xwdimage_decode");
    const char* (*message)(const xwdimage_image*, int) = (const char* (*)(const xwdimage_image*, int))need(lib, "xwdimage_message");
    void (*close_image)(xwdimage_image*) = (void (*)(xwdimage_image*))need(lib, "xwdimage_close");

    xwdimage_image* img = NULL;
    xwdimage_info info;
    int st = open_file(argv[2], &img);
    if (st == XWDIMAGE_OK) st = get_info(img, &info);
    if (st != XWDIMAGE_OK) {
        fprintf(stderr, "%s\n", message(img, st));
        return 1;
    }
    int w = 0, h = 0;
    unsigned char* ref = readPpm(argv[3], &w, &h);
    if (w != info.width || h != info.height) {
        fprintf(stderr, "size %dx%d, reference %dx%d\n", info.width, info.height, w, h);
        return 1;
    }
    unsigned char* px = malloc((size_t)w * (size_t)h * 3);
    st = decode(img, XWDIMAGE_RGB8, px, (size_t)w * 3);
    if (st != XWDIMAGE_OK) {
        fprintf(stderr, "%s\n", message(img, st));
        return 1;
    }
    if (memcmp(px, ref, (size_t)w * (size_t)h * 3) != 0) {
        fprintf(stderr, "pixels differ from the reference\n");
        return 1;
    }
    if (!dlsym(RTLD_DEFAULT, "krnOpen")) {
        fprintf(stderr, "the kernel was not made global\n");
        return 1;
    }
    close_image(img);
    free(px);
    free(ref);
    printf("decoded %dx%d through a library loaded with local scope\n", w, h);
    return 0;
}
