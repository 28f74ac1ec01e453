// 32-bit pixels as the host keeps them: blue, green, red, 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xwdhost {

// 32-bit pixels (blue, green, red, x) copied with the fourth byte cleared.
inline void copyPixels32(uint8_t* dst, const uint8_t* src, size_t count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (size_t x = 0; x < count; ++x) {
        uint32_t v;
        std::memcpy(&v, src + x * 4, 4);
        v &= 0x00ffffffu;
        std::memcpy(dst + x * 4, &v, 4);
    }
#else
    for (size_t x = 0; x < count; ++x) {
        std::memcpy(dst + x * 4, src + x * 4, 3);
        dst[x * 4 + 3] = 0;
    }
#endif
}

}  // namespace xwdhost
