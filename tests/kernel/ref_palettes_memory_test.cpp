// The reference kernel's palettes (makers and host extras) and memory blocks.
#include "xwdfilter/kernel.h"
#include "xwdfilter/kernel_extras.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

using Entry = std::array<uint8_t, 4>;  // blue, green, red, fourth byte

// Frees a palette at the end of the test.
struct PaletteDeleter {
  // unique_ptr never calls its deleter on a null pointer, so a maker that refuses its input leads
  // to no krnPaletteFree call from here.
  void operator()(void* palette) const { krnPaletteFree(palette); }
};
using PalettePtr = std::unique_ptr<void, PaletteDeleter>;

// The palette's entries read back through both extras.
std::vector<Entry> entriesOf(const PalettePtr& palette) {
  // The call below passes no capacity, so the buffer has to hold the largest palette the tests
  // expect, 256 entries of 4 bytes.
  uint8_t table[256 * 4];
  const int32_t count = krnPaletteEntries(palette.get(), table);
  // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
  // returns a value.
  EXPECT_EQ(count, krnPaletteCount(palette.get()));
  // A failure count of -1 becomes an empty vector; converted straight to a size it would ask for
  // an enormous one.
  std::vector<Entry> entries(count > 0 ? count : 0);
  if (count > 0) std::memcpy(entries.data(), table, static_cast<size_t>(count) * 4);
  return entries;
}

// Arguments come as red, green, blue but are stored blue first: rgb(170, 85, 0) gives the bytes 0,
// 85, 170, 0.
Entry rgb(int red, int green, int blue) {
  return {static_cast<uint8_t>(blue), static_cast<uint8_t>(green), static_cast<uint8_t>(red), 0};
}

TEST(RefPalettes, GreyLevelsEvenlySpacedFromBlackToWhite) {
  struct Case {
    int32_t bits;
    size_t count;
  };
  // Up to 8 bits the count is 2 to the power of bits, so 3 gives 8. Deeper requests stay at 256
  // entries, even INT32_MAX, which could not be used as a shift count.
  for (const Case c : {Case{1, 2}, Case{2, 4}, Case{4, 16}, Case{8, 256}, Case{3, 8},
                       Case{9, 256}, Case{16, 256}, Case{24, 256}, Case{INT32_MAX, 256}}) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits");
    const PalettePtr palette(krnGreyPalette(c.bits));
    ASSERT_NE(palette, nullptr);
    const std::vector<Entry> entries = entriesOf(palette);
    // Fatal, since front, back and the indexing below need exactly this many entries.
    ASSERT_EQ(entries.size(), c.count);
    EXPECT_EQ(entries.front(), rgb(0, 0, 0));
    EXPECT_EQ(entries.back(), rgb(255, 255, 255));
    for (size_t i = 0; i < c.count; ++i) {
      // Level i is i * 255 / (count - 1), rounded to nearest: with 8 entries, entry 2 is 72.86 and
      // becomes 73. The smallest count is 2, so the divisor is never zero.
      const int v = static_cast<int>(std::lround(i * 255.0 / (c.count - 1)));
      EXPECT_EQ(entries[i], rgb(v, v, v)) << "entry " << i;
    }
  }
  // Literal values, so this check does not lean on the rounding formula above.
  const PalettePtr twoBits(krnGreyPalette(2));
  EXPECT_EQ(entriesOf(twoBits),
            (std::vector<Entry>{rgb(0, 0, 0), rgb(85, 85, 85), rgb(170, 170, 170),
                                rgb(255, 255, 255)}));
}

TEST(RefPalettes, MakersRefuseDepthsBelowOne) {
  for (int32_t bits : {0, -1, -8, INT32_MIN}) {
    EXPECT_EQ(krnGreyPalette(bits), nullptr) << bits;
    EXPECT_EQ(krnFixedPalette(bits), nullptr) << bits;
  }
}

TEST(RefPalettes, FixedPaletteSizes) {
  struct Case {
    int32_t bits;
    size_t count;
  };
  const PalettePtr eight(krnFixedPalette(8));
  // Unlike the grey maker, depths 2 and 3 do not get smaller palettes: of the depths tried, only 1
  // and 4 have their own, and the rest must equal the 8-bit one.
  for (const Case c : {Case{1, 2}, Case{4, 16}, Case{8, 256}, Case{2, 256}, Case{3, 256},
                       Case{5, 256}, Case{16, 256}, Case{24, 256}, Case{32, 256}}) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits");
    const PalettePtr palette(krnFixedPalette(c.bits));
    ASSERT_NE(palette, nullptr);
    const std::vector<Entry> entries = entriesOf(palette);
    EXPECT_EQ(entries.size(), c.count);
    if (c.count == 256) {
      EXPECT_EQ(entries, entriesOf(eight));
    }
  }
}

TEST(RefPalettes, FixedPaletteContents) {
  const PalettePtr one(krnFixedPalette(1));
  EXPECT_EQ(entriesOf(one), (std::vector<Entry>{rgb(0, 0, 0), rgb(255, 255, 255)}));

  const PalettePtr four(krnFixedPalette(4));
  // Index bit 0 adds blue, bit 1 green and bit 2 red at 170; bit 3 adds 85 to every channel. Entry
  // 6 is the exception, with green at 85 instead of 170.
  const std::vector<Entry> vga = {
      rgb(0, 0, 0),      rgb(0, 0, 170),    rgb(0, 170, 0),    rgb(0, 170, 170),
      rgb(170, 0, 0),    rgb(170, 0, 170),  rgb(170, 85, 0),   rgb(170, 170, 170),
      rgb(85, 85, 85),   rgb(85, 85, 255),  rgb(85, 255, 85),  rgb(85, 255, 255),
      rgb(255, 85, 85),  rgb(255, 85, 255), rgb(255, 255, 85), rgb(255, 255, 255),
  };
  EXPECT_EQ(entriesOf(four), vga);

  // The temporary palette lives until the end of this statement, by which time its entries have
  // been copied out.
  const std::vector<Entry> eight = entriesOf(PalettePtr(krnFixedPalette(8)));
  ASSERT_EQ(eight.size(), 256u);
  // Blue varies fastest, in steps of 51: r=1, g=2, b=3 is entry 51 and holds (51, 102, 153). Entry
  // 215 is white.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        EXPECT_EQ(eight[36 * r + 6 * g + b], rgb(51 * r, 51 * g, 51 * b)) << r << g << b;
  // 40 greys after the cube, rising, strictly between the cube's black and white.
  int previous = 0;
  for (size_t i = 216; i < 256; ++i) {
    const Entry e = eight[i];
    EXPECT_EQ(e[0], e[1]);
    EXPECT_EQ(e[1], e[2]);
    EXPECT_EQ(e[3], 0);
    EXPECT_GT(e[0], previous) << "entry " << i;
    previous = e[0];
  }
  EXPECT_LT(previous, 255);
}

TEST(RefPalettes, FromTableCopiesTheEntries) {
  // One entry more than the limit, so a count of 257 must be refused for its value and not for
  // want of data.
  std::vector<uint8_t> table(257 * 4);
  // Neighbouring bytes differ, and fourth bytes are mostly nonzero (24 in entry 0), so a reordered
  // or cleared byte shows up.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i * 7 + 3);
  for (int32_t count : {0, 1, 100, 255, 256}) {
    SCOPED_TRACE(testing::Message() << count << " entries");
    const PalettePtr palette(krnPaletteFromTable(table.data(), count));
    ASSERT_NE(palette, nullptr);
    const std::vector<Entry> entries = entriesOf(palette);
    ASSERT_EQ(entries.size(), static_cast<size_t>(count));
    for (size_t i = 0; i < entries.size(); ++i)
      EXPECT_TRUE(std::equal(entries[i].begin(), entries[i].end(), &table[i * 4])) << i;
  }
  // The palette is a copy: changing the table afterwards does not change it.
  const PalettePtr copy(krnPaletteFromTable(table.data(), 1));
  // Flipping every bit turns the first byte from 3 into 252, while the palette must still hold 3.
  table[0] ^= 0xFF;
  EXPECT_NE(entriesOf(copy)[0][0], table[0]);

  // A null table is accepted only with a count of 0; the last check shows it refused with 1.
  const PalettePtr empty(krnPaletteFromTable(nullptr, 0));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(krnPaletteCount(empty.get()), 0);

  for (int32_t count : {257, 1000, -1, INT32_MIN, INT32_MAX})
    EXPECT_EQ(krnPaletteFromTable(table.data(), count), nullptr) << count;
  EXPECT_EQ(krnPaletteFromTable(nullptr, 1), nullptr);
}

TEST(RefPalettes, ExtrasOnNullHandle) {
  uint8_t table[256 * 4];
  // -1 keeps a null handle distinct from an empty palette, whose count is 0.
  EXPECT_EQ(krnPaletteCount(nullptr), -1);
  EXPECT_EQ(krnPaletteEntries(nullptr, table), -1);
  krnPaletteFree(nullptr);  // ignored
}

TEST(RefMemory, BlocksAreUsableAndDistinct) {
  // All blocks stay allocated until the loop ends, because an address freed earlier could rightly
  // be handed out again and look like a duplicate.
  std::set<void*> blocks;
  for (uint32_t size : {0u, 0u, 1u, 100u, 1u << 20}) {
    void* block = krnAlloc(size);
    ASSERT_NE(block, nullptr) << size;  // a 0-byte request also gets a block of its own
    // Writing the full size lets a memory checker catch a block shorter than requested.
    if (size > 0) std::memset(block, 0xA5, size);
    EXPECT_TRUE(blocks.insert(block).second);
  }
  for (void* block : blocks) krnFree(block);
  krnFree(nullptr);  // ignored
}

}  // namespace
