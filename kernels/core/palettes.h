// The kernel's palettes: the three makers the module calls and the host extras. A palette is a
// heap object of up to 256 entries of blue, green, red and a fourth byte, handed out as an
// opaque KrnPalette. Every maker returns null for a depth below 1 or when memory runs out.
#ifndef IMGKERNEL_CORE_PALETTES_H
#define IMGKERNEL_CORE_PALETTES_H

#include "xwdfilter/kernel.h"

#include <cstdint>

namespace imgkernel {

constexpr int32_t kMaxPaletteEntries = 256;

// 2^bits greys evenly spaced from black to white (entry i = round(i * 255 / (2^bits - 1))),
// for 1 to 8 bits; 256 greys above 8 bits.
KrnPalette greyPalette(int32_t bitsPerPixel);
// 1 bit: black and white. 4 bits: the 16 VGA colours. Any other depth: a 6x6x6 colour cube
// (index 36r + 6g + b) followed by 40 greys strictly between black and white.
KrnPalette fixedPalette(int32_t bitsPerPixel);
// A copy of `count` entries (0 to 256; 0 gives an empty palette); null for other counts or a
// null table with entries.
KrnPalette paletteFromTable(const uint8_t* table, int32_t count);

// Entry count (0 to 256), or -1 for null.
int32_t paletteCount(KrnPalette palette);
// Copies the entries into table (room for 256) and returns their count, or -1 for null.
int32_t paletteEntries(KrnPalette palette, uint8_t* table);
// Null is ignored.
void freePalette(KrnPalette palette);

}  // namespace imgkernel

#endif
