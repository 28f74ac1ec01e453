// Built at -O3 (consumers/capi/CMakeLists.txt): at -O2 GCC vectorises only loops that need
// neither an alias check nor a tail, so these stayed a pixel at a time and a 4K decode took
// twice the module's row delivery. The bodies are written once; the AVX2 versions are the same
// bodies inlined into functions built for AVX2.
#include "pixel_rows.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#define XWDIMAGE_AVX2 1
#endif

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

#if defined(__GNUC__)
#define XWDIMAGE_INLINE inline __attribute__((always_inline))
#else
#define XWDIMAGE_INLINE inline
#endif

XWDIMAGE_INLINE void bgraBody(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t w) {
    for (size_t x = 0; x < w; ++x) store32(dst + 4 * x, load32(src + 4 * x) | 0xff000000u);
}

XWDIMAGE_INLINE void rgbaBody(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t w) {
    for (size_t x = 0; x < w; ++x) {
        const uint32_t v = load32(src + 4 * x);
        store32(dst + 4 * x,
                (v & 0x0000ff00u) | (v >> 16 & 0xffu) | (v & 0xffu) << 16 | 0xff000000u);
    }
}

XWDIMAGE_INLINE void rgbBody(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t w) {
    for (size_t x = 0; x < w; ++x) {
        dst[3 * x] = src[4 * x + 2];
        dst[3 * x + 1] = src[4 * x + 1];
        dst[3 * x + 2] = src[4 * x];
    }
}

XWDIMAGE_INLINE void greyBody(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t w) {
    for (size_t x = 0; x < w; ++x) dst[x] = greyOf(src[4 * x + 2], src[4 * x + 1], src[4 * x]);
}

void bgraPortable(const uint8_t* src, uint8_t* dst, size_t w) { bgraBody(src, dst, w); }
void rgbaPortable(const uint8_t* src, uint8_t* dst, size_t w) { rgbaBody(src, dst, w); }
void rgbPortable(const uint8_t* src, uint8_t* dst, size_t w) { rgbBody(src, dst, w); }
void greyPortable(const uint8_t* src, uint8_t* dst, size_t w) { greyBody(src, dst, w); }

const ColourRows kPortable = {"portable", bgraPortable, rgbaPortable, rgbPortable, greyPortable};

#if defined(XWDIMAGE_AVX2)
#define XWDIMAGE_TARGET_AVX2 __attribute__((target("avx2")))
XWDIMAGE_TARGET_AVX2 void bgraAvx2(const uint8_t* src, uint8_t* dst, size_t w) {
    bgraBody(src, dst, w);
}
XWDIMAGE_TARGET_AVX2 void rgbaAvx2(const uint8_t* src, uint8_t* dst, size_t w) {
    rgbaBody(src, dst, w);
}
XWDIMAGE_TARGET_AVX2 void rgbAvx2(const uint8_t* src, uint8_t* dst, size_t w) {
    rgbBody(src, dst, w);
}
XWDIMAGE_TARGET_AVX2 void greyAvx2(const uint8_t* src, uint8_t* dst, size_t w) {
    greyBody(src, dst, w);
}

const ColourRows kAvx2 = {"AVX2", bgraAvx2, rgbaAvx2, rgbAvx2, greyAvx2};
#endif

}  // namespace

const ColourRows& portableColourRows() { return kPortable; }

const ColourRows* avx2ColourRows() {
#if defined(XWDIMAGE_AVX2)
    return &kAvx2;
#else
    return nullptr;
#endif
}

bool cpuRunsAvx2() {
#if defined(XWDIMAGE_AVX2)
    __builtin_cpu_init();  // may run before the run-time's own constructors
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

const ColourRows& colourRows() {
    static const ColourRows& best = cpuRunsAvx2() ? *avx2ColourRows() : portableColourRows();
    return best;
}

}  // namespace xwdimage
