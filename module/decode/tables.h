// Read-only lookup tables of the decoder, built at compile time.
#pragma once

#include <array>
#include <cstdint>

namespace xwd {

constexpr std::array<uint64_t, 256> makeSpread() {
    std::array<uint64_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        uint64_t s = 0;
        for (unsigned t = 0; t < 8; ++t)
            if (v & (0x80u >> t)) s |= uint64_t{1} << (8 * t);
        table[v] = s;
    }
    return table;
}

// Entry v spreads the eight pixels of a plane byte over eight bytes: byte t of the entry is
// the bit of pixel t (bit 7 - t of v), so planes can be gathered eight pixels at a time.
inline constexpr std::array<uint64_t, 256> PLANE_SPREAD = makeSpread();

}  // namespace xwd
