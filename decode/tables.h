// Read-only lookup tables of the decoder, built at compile time.
#pragma once

#include <array>
#include <cstdint>

namespace xwd {

constexpr std::array<uint8_t, 256> makeBitReverse() {
    std::array<uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if (v & (1u << bit)) r |= 0x80u >> bit;
        table[v] = static_cast<uint8_t>(r);
    }
    return table;
}

// Entry v holds v with its eight bits in reverse order.
inline constexpr std::array<uint8_t, 256> BIT_REVERSE = makeBitReverse();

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
