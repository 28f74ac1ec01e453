// The host's 32-bit rows (blue, green, red, unused: a pixel's bytes in memory order) in the
// caller's layouts, one row at a time while the module's row is still in the cache.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xwdimage {

// The grey level of a colour: its level when it is grey, else its luma (ITU-R BT.601).
inline uint8_t greyOf(uint8_t r, uint8_t g, uint8_t b) {
    if (r == g && g == b) return r;
    return uint8_t((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// `width` pixels from `src` to `dst`; the two never overlap. Alpha is 255.
void bgraRow(const uint8_t* src, uint8_t* dst, size_t width);
void rgbaRow(const uint8_t* src, uint8_t* dst, size_t width);
void rgbRow(const uint8_t* src, uint8_t* dst, size_t width);
void greyRow(const uint8_t* src, uint8_t* dst, size_t width);

}  // namespace xwdimage
