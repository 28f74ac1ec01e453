// The host's 32-bit rows (blue, green, red, unused: a pixel's bytes in memory order) in the
// caller's layouts, one row at a time while the module's row is still in the cache. A portable
// version, and an AVX2 one on x86-64 (GCC and clang), used where the CPU runs it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xwdimage {

// The grey level of a colour: its level when it is grey, else its luma (ITU-R BT.601).
inline uint8_t greyOf(uint8_t r, uint8_t g, uint8_t b) {
    if (r == g && g == b) return r;
    return uint8_t((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// One set of the conversions: `width` pixels from `src` to `dst`, which never overlap. Alpha
// is 255.
struct ColourRows {
    const char* name;
    void (*bgra)(const uint8_t* src, uint8_t* dst, size_t width);
    void (*rgba)(const uint8_t* src, uint8_t* dst, size_t width);
    void (*rgb)(const uint8_t* src, uint8_t* dst, size_t width);
    void (*grey)(const uint8_t* src, uint8_t* dst, size_t width);
};

// The versions built; avx2ColourRows() is null where none is.
const ColourRows& portableColourRows();
const ColourRows* avx2ColourRows();
// True when this CPU and its operating system run AVX2 code.
bool cpuRunsAvx2();
// The best version for this CPU (chosen on the first call).
const ColourRows& colourRows();

}  // namespace xwdimage
