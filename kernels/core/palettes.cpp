/*
 * Builds palettes on the heap and hands them out as untyped handles, which the accessors cast back
 * to Palette. A maker checks its argument, allocates through newPalette, then fills the entries by
 * formula, from a constant table or from the caller's bytes. Nothing here changes a palette once
 * its maker has returned, and palettes share no state. The caller owns the handle and passes it to
 * freePalette once, after its last use.
 */
#include "core/palettes.h"

#include <cstring>
#include <new>

namespace imgkernel {

namespace {

struct Palette {
  int32_t count = 0;
  uint8_t entries[kMaxPaletteEntries][4] = {};
};

// Every entry made here has a fourth byte of 0.
void setEntry(Palette& p, int index, uint8_t red, uint8_t green, uint8_t blue) {
  p.entries[index][0] = blue;
  p.entries[index][1] = green;
  p.entries[index][2] = red;
  p.entries[index][3] = 0;
}

// round(i * 255 / steps) in integers.
uint8_t evenLevel(int i, int steps) {
  // Adding half the divisor before dividing rounds to nearest: i = 4 of 7 steps gives 2047 / 14 =
  // 146, where plain truncation of 145.7 would give 145. steps must not be 0.
  return static_cast<uint8_t>((i * 255 * 2 + steps) / (steps * 2));
}

Palette* newPalette(int32_t count) {
  Palette* p = new (std::nothrow) Palette;
  if (p != nullptr) p->count = count;
  return p;
}

void fillVga(Palette& p) {
  // Standard CGA/VGA order and levels; colour 6 is brown (dark yellow with half green).
  static const uint8_t kVga[16][3] = {
      {0, 0, 0},       {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
      {170, 0, 0},     {170, 0, 170},   {170, 85, 0},    {170, 170, 170},
      {85, 85, 85},    {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
      {255, 85, 85},   {255, 85, 255},  {255, 255, 85},  {255, 255, 255},
  };
  for (int i = 0; i < 16; ++i) setEntry(p, i, kVga[i][0], kVga[i][1], kVga[i][2]);
}

void fillCubeAndGreys(Palette& p) {
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        setEntry(p, 36 * r + 6 * g + b, static_cast<uint8_t>(51 * r),
                 static_cast<uint8_t>(51 * g), static_cast<uint8_t>(51 * b));
  // The cube already has black and white, so the ramp takes 40 levels strictly between them
  // (round(k * 255 / 41) for k = 1 to 40) rather than repeating them.
  for (int k = 1; k <= 40; ++k) {
    const uint8_t v = evenLevel(k, 41);
    // The cube's last index is 180 + 30 + 5 = 215, so the ramp fills 216 to 255 exactly.
    setEntry(p, 215 + k, v, v, v);
  }
}

const Palette* asPalette(KrnPalette palette) { return static_cast<const Palette*>(palette); }

}  // namespace

KrnPalette greyPalette(int32_t bitsPerPixel) {
  if (bitsPerPixel < 1) return nullptr;
  // Testing for 8 first keeps the shift at 1 << 7 or less, however large the depth.
  const int32_t count = bitsPerPixel >= 8 ? kMaxPaletteEntries : 1 << bitsPerPixel;
  Palette* p = newPalette(count);
  if (p == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) {
    // count is at least 2 here, so the divisor is never 0. Two bits give 0, 85, 170 and 255.
    const uint8_t v = evenLevel(i, count - 1);
    setEntry(*p, i, v, v, v);
  }
  return p;
}

KrnPalette fixedPalette(int32_t bitsPerPixel) {
  if (bitsPerPixel < 1) return nullptr;
  const int32_t count = bitsPerPixel == 1 ? 2 : bitsPerPixel == 4 ? 16 : kMaxPaletteEntries;
  Palette* p = newPalette(count);
  if (p == nullptr) return nullptr;
  if (count == 2) {
    setEntry(*p, 0, 0, 0, 0);
    setEntry(*p, 1, 255, 255, 255);
  } else if (count == 16) {
    fillVga(*p);
  } else {
    fillCubeAndGreys(*p);
  }
  return p;
}

KrnPalette paletteFromTable(const uint8_t* table, int32_t count) {
  if (count < 0 || count > kMaxPaletteEntries || (table == nullptr && count > 0)) return nullptr;
  Palette* p = newPalette(count);
  if (p == nullptr) return nullptr;
  if (count > 0) std::memcpy(p->entries, table, static_cast<size_t>(count) * 4);
  return p;
}

int32_t paletteCount(KrnPalette palette) {
  return palette != nullptr ? asPalette(palette)->count : -1;
}

int32_t paletteEntries(KrnPalette palette, uint8_t* table) {
  if (palette == nullptr) return -1;
  const Palette* p = asPalette(palette);
  // A null table just asks for the count. Otherwise only count * 4 bytes are written, and the rest
  // of the caller's table keeps its contents.
  if (table != nullptr && p->count > 0)
    std::memcpy(table, p->entries, static_cast<size_t>(p->count) * 4);
  return p->count;
}

// The cast gives delete the real type; deleting through an untyped pointer would be undefined.
void freePalette(KrnPalette palette) { delete static_cast<Palette*>(palette); }

}  // namespace imgkernel
