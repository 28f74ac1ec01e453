// The host routines driven as the module drives them, without the module: rows in every
// announced layout, bounds, palettes, and the save side's converted rows.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "xwdfilter/kernel_extras.h"
#include "xwdhost/host.h"

namespace {

using namespace hosttest;
namespace r = xwdhost::routines;
using Save = xwdhost::SaveSession;

// Takes the row by value to get a writable pointer and to accept a braced list. The copy dies on
// return, so the callback must have stored the pixels by then.
int32_t deliver(HostBitmap* hb, std::vector<uint8_t> row, int32_t index, int32_t count = 1) {
    return r::rowCallback(0, hb, row.data(), ROW_FLAGS_BASE, index, count, 0);
}

// Rows of b bits: pixel value (x + y) mod 2^b, or for 32 bits blue x, green y, red 7, junk 0x5a.
std::vector<uint8_t> moduleRow(int32_t w, int32_t y, int b) {
    // Rows below 32 bits are rounded up to whole bytes only: 11 pixels of 3 bits are 33 bits, so 5
    // bytes.
    std::vector<uint8_t> row(b == 32 ? size_t(w) * 4 : (size_t(w) * size_t(b) + 7) / 8, 0);
    for (int32_t x = 0; x < w; ++x) {
        if (b == 32) {
            uint8_t* p = row.data() + size_t(x) * 4;
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 7, p[3] = 0x5a;
        } else {
            xwdhost::packedSet(row.data(), x, b, uint32_t(x + y) % (1u << b));
        }
    }
    return row;
}

class HostRowCallback : public ::testing::TestWithParam<int> {};

TEST_P(HostRowCallback, StoresEveryLayoutWithTheModulesPalette) {
    const int b = GetParam();
    const int32_t w = 11, h = 3;
    Bitmap bm;
    // The order matters: prepare() comes before the host bitmap is used, the palette is attached
    // before the rows arrive, and bm is read only after finish().
    r::Session s(bm, w, h, b);
    ASSERT_TRUE(s.prepare().ok());
    HostBitmap* hb = s.hostBitmap();
    // A palette of 5 entries (blue, green, red, x): values past it are black.
    const uint8_t table[5 * 4] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0, 13, 14, 15, 0};
    if (b <= 8) hb->palette = krnPaletteFromTable(table, 5);
    for (int32_t y = 0; y < h; ++y) ASSERT_EQ(deliver(hb, moduleRow(w, y, b), y), STATUS_SUCCESS);
    s.finish();
    // finish() must leave no palette pointer behind; at 32 bits none was ever set.
    EXPECT_EQ(hb->palette, nullptr);
    EXPECT_EQ(s.rowsDelivered(), h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The 32-bit row stores blue first, so red is the constant 7 and blue is x. The junk
            // fourth byte must not show up in the pixel.
            Rgb want{7, uint8_t(y), uint8_t(x)};
            if (b <= 8) {
                const uint32_t v = uint32_t(x + y) % (1u << b);
                // With b = 3, x = 2, y = 1 gives value 3, table bytes 10, 11, 12 and so red 12,
                // green 11, blue 10. With x = 4 the value is 5, past the table, hence black.
                want = v < 5 ? Rgb{table[v * 4 + 2], table[v * 4 + 1], table[v * 4]} : Rgb{};
            }
            ASSERT_EQ(bm.pixel(x, y), want) << "b=" << b << " x=" << x << " y=" << y;
        }
}

// At 3, 5, 6 and 7 bits some pixels straddle two bytes; the third pixel of 3 bits, for one, takes
// bits 6 to 8.
INSTANTIATE_TEST_SUITE_P(All, HostRowCallback, ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 32));

TEST(HostRowCallback, NoPaletteMeansGreys) {
    Bitmap bm;
    r::Session s(bm, 4, 1, 2);
    ASSERT_TRUE(s.prepare().ok());
    // 0x1b is 00 01 10 11 in binary, and the first pixel sits in the highest bits.
    ASSERT_EQ(deliver(s.hostBitmap(), {0x1b}, 0), STATUS_SUCCESS);  // 0, 1, 2, 3
    s.finish();
    // Greys are spread evenly over the range: value * 255 / 3 for 2 bits.
    const uint8_t levels[4] = {0, 85, 170, 255};
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(bm.pixel(x, 0), xwdhost::grey(levels[x]));
}

TEST(HostRowCallback, RejectsRowsOutsideTheBitmapAndBadPointers) {
    Bitmap bm;
    r::Session s(bm, 8, 2, 8);
    ASSERT_TRUE(s.prepare().ok());
    HostBitmap* hb = s.hostBitmap();
    const std::vector<uint8_t> row(8, 1);
    EXPECT_EQ(deliver(hb, row, -1), xwdhost::kStatusRowOutOfRange);
    EXPECT_EQ(deliver(hb, row, 2), xwdhost::kStatusRowOutOfRange);
    // Rows 0 and 1 both exist here, yet a count of 2 is refused.
    EXPECT_EQ(deliver(hb, row, 0, 2), xwdhost::kStatusRowOutOfRange);
    EXPECT_EQ(r::rowCallback(0, hb, nullptr, 0, 0, 1, 0), STATUS_BAD_POINTER);
    EXPECT_EQ(r::rowCallback(0, nullptr, const_cast<uint8_t*>(row.data()), 0, 0, 1, 0), STATUS_BAD_POINTER);
    // A valid pointer is not enough: a zeroed bitmap that belongs to no session is refused too.
    HostBitmap stranger{};
    EXPECT_EQ(deliver(&stranger, row, 0), STATUS_BAD_POINTER);
    EXPECT_EQ(s.rowsDelivered(), 0);
}

// The save side: convert, getRow for each stored row in the module's order, release.
struct Converted {
    int depth;
    Kind kind;
    bool bottomUp;
};

void PrintTo(const Converted& c, std::ostream* os) {
    *os << kindName(c.kind) << " to " << c.depth << (c.bottomUp ? " bottom-up" : "");
}

class HostConvert : public ::testing::TestWithParam<Converted> {};

TEST_P(HostConvert, GivesPaddedRowsOfTheDepth) {
    const Converted c = GetParam();
    const int32_t w = 13, h = 4;
    const Bitmap src = makeImage(c.kind, w, h, c.bottomUp);
    xwdhost::BitmapSource source(src);
    xwdhost::SaveSession s(source);
    // describe() fills the session's bitmap from the source before prepare(). The routines below
    // are called without a session object and get only the pointer to this bitmap.
    source.describe(s.bitmap);
    s.prepare();
    HostBitmap* hb = &s.bitmap;
    EXPECT_EQ(hb->rowOrder == ROW_ORDER_BOTTOM_UP, c.bottomUp);
    uint32_t flags = 0;
    ConvertedImage* image = nullptr;
    uint8_t* buffer = nullptr;
    ColourTable* colours = nullptr;
    ASSERT_GE(Save::convert(hb, &image, c.depth, &flags, &buffer, 1, 0, 0, &colours), 1);
    ASSERT_TRUE(image && buffer && colours);
    EXPECT_EQ(image->width, w);
    EXPECT_EQ(image->height, h);
    // Rows are padded to a multiple of 4 bytes: 13 pixels take 4 bytes at 1 bit, 8 at 4 bits, 16
    // at 8 bits and 52 at 32 bits.
    EXPECT_EQ(image->bytesPerLine, ((w * c.depth + 31) / 32) * 4);
    for (int32_t i = 0; i < h; ++i) {
        // For a bottom-up picture of 4 rows the first fetch asks for stored row 3, which is the
        // top of the picture.
        const int32_t stored = c.bottomUp ? h - 1 - i : i;  // fetched from height - 1 when bottom-up
        ASSERT_EQ(Save::getRow(hb, image, buffer, stored, 1, flags, 0, 0, colours), STATUS_SUCCESS);
        const int32_t y = i;  // the picture's row, top first
        for (int32_t x = 0; x < w; ++x) {
            Rgb got;
            if (c.depth == 32) {
                const uint8_t* p = buffer + size_t(x) * 4;
                got = Rgb{p[2], p[1], p[0]};
                EXPECT_EQ(p[3], 0);
            } else {
                // Table entries run blue, green, red, so they are swapped when building the Rgb.
                const uint8_t* e = colours->entries[xwdhost::packedGet(buffer, x, c.depth)];
                got = Rgb{e[2], e[1], e[0]};
            }
            ASSERT_EQ(got, src.pixel(x, y)) << "x=" << x << " y=" << y;
        }
        // Padding after the last pixel is zero.
        const size_t used = (size_t(w) * size_t(c.depth) + 7) / 8;
        for (size_t k = used; k < size_t(image->bytesPerLine); ++k) EXPECT_EQ(buffer[k], 0) << k;
        if (c.depth < 8 && (w * c.depth) % 8) {
            // The unused low bits of the last used byte: 13 pixels of 1 bit leave 13 % 8 = 5 bits
            // in it, so the mask is (1 << 3) - 1 = 7.
            EXPECT_EQ(buffer[used - 1] & ((1 << (8 - (w * c.depth) % 8)) - 1), 0);
        }
    }
    // Row h is the first one past the end.
    EXPECT_EQ(Save::getRow(hb, image, buffer, h, 1, flags, 0, 0, colours), xwdhost::kStatusRowOutOfRange);
    // release() takes the addresses of the pointers so that it can null them, which the next
    // checks rely on.
    EXPECT_EQ(Save::release(hb, &image, &flags, &buffer, &colours), STATUS_SUCCESS);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(colours, nullptr);
    EXPECT_EQ(s.releases(), 1);
}

// The rows are compared pixel for pixel, so each kind is paired with a depth that can hold its
// colours without dithering.
INSTANTIATE_TEST_SUITE_P(All, HostConvert,
                         ::testing::Values(Converted{1, Kind::BlackWhite, false},
                                           Converted{4, Kind::Palette16, true},
                                           Converted{8, Kind::Grey, false},
                                           Converted{8, Kind::Palette16, false},
                                           Converted{32, Kind::Colour, true},
                                           Converted{32, Kind::Palette256, false}),
                         [](const auto& i) {
                             return std::string(kindName(i.param.kind)) + "To" + std::to_string(i.param.depth) +
                                    (i.param.bottomUp ? "BottomUp" : "");
                         });

TEST(HostConvert, RefusesOtherDepthsAndForeignBuffers) {
    const Bitmap src = makeImage(Kind::Colour, 3, 2);
    xwdhost::BitmapSource source(src);
    xwdhost::SaveSession s(source);
    source.describe(s.bitmap);
    s.prepare();
    HostBitmap* hb = &s.bitmap;
    uint32_t flags = 0;
    ConvertedImage* image = nullptr;
    uint8_t* buffer = nullptr;
    ColourTable* colours = nullptr;
    EXPECT_EQ(Save::convert(hb, &image, 24, &flags, &buffer, 1, 0, 0, &colours), STATUS_BAD_BITS_PER_PIXEL);
    EXPECT_EQ(Save::convert(hb, &image, 8, &flags, nullptr, 1, 0, 0, &colours), STATUS_BAD_POINTER);
    // The two refused calls must not spoil the session: a correct one still succeeds after them.
    ASSERT_EQ(Save::convert(hb, &image, 8, &flags, &buffer, 1, 0, 0, &colours), STATUS_SUCCESS);
    // A row of 3 pixels at 8 bits needs only 4 bytes, so this buffer is large enough. It is
    // refused because it is not the one convert() handed out.
    uint8_t other[16];
    EXPECT_EQ(Save::getRow(hb, image, other, 0, 1, flags, 0, 0, colours), STATUS_BAD_POINTER);
    // No release: the session frees what is left (checked by the sanitizers' leak check).
}

}  // namespace
