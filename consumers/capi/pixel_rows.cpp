// Built at -O3 (consumers/capi/CMakeLists.txt): at -O2 GCC vectorises only loops that need
// neither an alias check nor a tail, so these stayed a pixel at a time and a 4K decode took
// twice the module's row delivery.
#include "pixel_rows.h"

#include <cstring>

namespace xwdimage {

namespace {

// A word's bytes as a little-endian value, and back: plain word moves on a little-endian
// machine, which the compiler vectorises.
inline uint32_t load32(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
#else
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
#endif
}
inline void store32(uint8_t* d, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(d, &v, 4);
#else
    d[0] = uint8_t(v), d[1] = uint8_t(v >> 8), d[2] = uint8_t(v >> 16), d[3] = uint8_t(v >> 24);
#endif
}

}  // namespace

// Each loop built for AVX2 too where the loader can pick at load time (the byte shuffles of
// RGB8 and RGBA8 need it; SSE2 has none). Not under ThreadSanitizer: the loader runs the
// clones' resolver while it relocates the library, before the sanitizer's run-time is ready,
// and the instrumented resolver crashes every program that links the library.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__)
#define XWDIMAGE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define XWDIMAGE_VECTOR_CLONES
#endif

XWDIMAGE_VECTOR_CLONES void bgraRow(const uint8_t* __restrict src, uint8_t* __restrict dst,
                                    size_t w) {
    for (size_t x = 0; x < w; ++x) store32(dst + 4 * x, load32(src + 4 * x) | 0xff000000u);
}

XWDIMAGE_VECTOR_CLONES void rgbaRow(const uint8_t* __restrict src, uint8_t* __restrict dst,
                                    size_t w) {
    for (size_t x = 0; x < w; ++x) {
        const uint32_t v = load32(src + 4 * x);
        store32(dst + 4 * x,
                (v & 0x0000ff00u) | (v >> 16 & 0xffu) | (v & 0xffu) << 16 | 0xff000000u);
    }
}

XWDIMAGE_VECTOR_CLONES void rgbRow(const uint8_t* __restrict src, uint8_t* __restrict dst,
                                   size_t w) {
    for (size_t x = 0; x < w; ++x) {
        dst[3 * x] = src[4 * x + 2];
        dst[3 * x + 1] = src[4 * x + 1];
        dst[3 * x + 2] = src[4 * x];
    }
}

XWDIMAGE_VECTOR_CLONES void greyRow(const uint8_t* __restrict src, uint8_t* __restrict dst,
                                    size_t w) {
    for (size_t x = 0; x < w; ++x) dst[x] = greyOf(src[4 * x + 2], src[4 * x + 1], src[4 * x]);
}

}  // namespace xwdimage
