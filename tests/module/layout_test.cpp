// How lines of every X11 layout reach the host: bitmap unit and bit order, nibble order,
// re-packing, mask mapping, plane order.
#include <random>

#include "kernel_guard.h"
#include "plan_refusal.h"
#include "test_host.h"
#include "xwd_builder.h"

namespace testing_xwd {
namespace {

// Builds small X11 and X10 files with known contents, loads them and compares the rows that reach
// the host byte by byte. bitmapFields describes one-bit images and zFields packed pixels, and
// loadOneRow turns such fields and one line into a file. Tests that need a colour map or several
// planes put their files together themselves. Layouts that must be refused have to give their
// reason through planRefusal and hand over no row. Expected bytes are worked out by hand, except
// in the exhaustive and the random test, which compute them from the pixel values.
class Layout : public KernelGuard {};

// counting(3) gives 1, 2, 3 and counting(1, 0x80) gives 0x80. Differing bytes make each change of
// order visible; after 255 the values start again at 0.
Bytes counting(uint32_t n, uint8_t first = 1) {
    Bytes b;
    for (uint32_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(first + i));
    return b;
}

// One-row X11 file with the given fields and line bytes.
Loaded loadOneRow(X11Fields f, const Bytes& line) {
    // Height and line length are set here and replace what the caller put in, so the header agrees
    // with the one line that follows it. The fields come by value, which leaves the caller's copy
    // as it was.
    f.pixmap_height = 1;
    f.bytes_per_line = static_cast<uint32_t>(line.size());
    Bytes bytes = x11Header(f);
    bytes.insert(bytes.end(), line.begin(), line.end());
    TempFile file(bytes);
    return load(file.path());
}

X11Fields bitmapFields(uint32_t byteOrder, uint32_t unit, uint32_t bitOrder, uint32_t pad,
                       uint32_t width) {
    // For both orders 0 means LSBFirst and 1 means MSBFirst. Depth and bits per pixel are fixed at
    // 1.
    X11Fields f;
    f.pixmap_format = 0;
    f.pixmap_depth = 1;
    f.bits_per_pixel = 1;
    f.pixmap_width = width;
    f.byte_order = byteOrder;
    f.bitmap_unit = unit;
    f.bitmap_bit_order = bitOrder;
    f.bitmap_pad = pad;
    return f;
}

TEST_F(Layout, BitmapLinesReachMsbFirstBits) {
    // Two steps can apply. If byte order and bit order differ, the bytes of each unit are
    // reversed; if the bit order is LSBFirst, the bits of each byte are then mirrored. In the
    // first row 1, 2, 3, 4 becomes 4, 3, 2, 1 and after mirroring 0x20, 0xC0, 0x40, 0x80. With
    // equal orders only the mirroring can remain.
    struct Case {
        uint32_t byteOrder, unit, bitOrder, pad;
        Bytes line, expected;
    } cases[] = {
        // byte order differs from bit order: units reversed, then bits if LSBFirst
        {1, 32, 0, 32, counting(8), {0x20, 0xC0, 0x40, 0x80, 0x10, 0xE0, 0x60, 0xA0}},
        {0, 32, 1, 32, counting(8), {4, 3, 2, 1, 8, 7, 6, 5}},
        {0, 16, 1, 16, counting(6), {2, 1, 4, 3, 6, 5}},
        {0, 16, 1, 8, counting(5), {2, 1, 4, 3, 5}},
        // a trailing half unit: the pad-to-unit bytes four from the end are reversed
        {0, 32, 1, 16, counting(6), {4, 3, 1, 2, 5, 6}},
        {0, 32, 1, 8, counting(5), {4, 1, 2, 3, 5}},
        {0, 32, 1, 8, counting(4), {4, 3, 2, 1}},
        {0, 32, 1, 8, counting(3), {1, 2, 3}},  // shorter than a unit: left as read
        {0, 16, 1, 16, counting(1, 0x80), {0x80}},
        // same byte and bit order: no unit pass
        {1, 32, 1, 32, counting(8), counting(8)},
        {0, 32, 0, 32, {0x01, 0x80, 0xF0, 0x0F}, {0x80, 0x01, 0x0F, 0xF0}},
        {0, 8, 0, 8, {0x01, 0x80, 0xF0}, {0x80, 0x01, 0x0F}},
        {1, 8, 0, 8, {0xB0}, {0x0D}},
    };
    // The rows with a part unit at the end follow from a second reversal. For five bytes with unit
    // 32, the whole unit gives 4, 3, 2, 1, 5. The line is three bytes short of two units, so three
    // bytes are reversed from the place four before the end: 3, 2, 1 becomes 1, 2, 3 and the line
    // ends as 4, 1, 2, 3, 5.
    for (const auto& c : cases) {
        // The width uses each bit of the line, 40 pixels for five bytes, so no byte of the result
        // is mere padding.
        const auto width = static_cast<uint32_t>(c.line.size() * 8);
        const Loaded image = loadOneRow(bitmapFields(c.byteOrder, c.unit, c.bitOrder, c.pad, width), c.line);
        ASSERT_EQ(image.status, STATUS_SUCCESS);
        ASSERT_EQ(image.rows.size(), 1u);
        EXPECT_EQ(image.rows[0], c.expected) << "bo=" << c.byteOrder << " unit=" << c.unit
                                             << " bi=" << c.bitOrder << " pad=" << c.pad;
    }
}

TEST_F(Layout, RefusedBeforeAnyRow) {
    struct Case {
        const char* what;
        X11Fields f;
        xwd::Refusal reason;  // the rule that refuses it
    };
    auto with = [](auto change) {
        // The starting layout is a plain MSBFirst bitmap of 32 pixels, which fits the four bytes
        // that the loop loads; each case then breaks it in its own way.
        X11Fields f = bitmapFields(1, 32, 1, 32, 32);
        change(f);
        return f;
    };
    // With MSBFirst bytes the unit itself is checked, so 24 is refused even for 8-bit pixels. Unit
    // 64 is combined with LSBFirst bytes and MSBFirst bits because only differing orders call for
    // the unit pass. A width of 33 needs five bytes where the line has four.
    const Case cases[] = {
        {"MSBFirst unit 24", with([](X11Fields& f) { f.bitmap_unit = 24; }), xwd::Refusal::ByteOrderUnit},
        {"MSBFirst unit 24 ZPixmap 8", with([](X11Fields& f) {
             f.bitmap_unit = 24, f.pixmap_format = 2, f.pixmap_depth = 8, f.bits_per_pixel = 8;
         }), xwd::Refusal::ByteOrderUnit},
        {"unit pass with unit 64", with([](X11Fields& f) { f.byte_order = 0, f.bitmap_unit = 64; }), xwd::Refusal::UnitPassUnit},
        {"XYBitmap of depth 8", with([](X11Fields& f) { f.pixmap_depth = 8; }), xwd::Refusal::Depth},
        {"line too short", with([](X11Fields& f) { f.pixmap_width = 33; }), xwd::Refusal::LineTooShort},
        {"bits per pixel 2", with([](X11Fields& f) { f.pixmap_format = 2, f.bits_per_pixel = 2; }), xwd::Refusal::BitsPerPixel},
        {"bits per pixel below depth", with([](X11Fields& f) {
             // A pixel of depth 8 cannot fit into 4 bits, although 4 bits per pixel is accepted at
             // depth 4.
             f.pixmap_format = 2, f.pixmap_depth = 8, f.bits_per_pixel = 4;
         }), xwd::Refusal::BitsPerPixel},
        {"depth 33", with([](X11Fields& f) { f.pixmap_format = 1, f.pixmap_depth = 33; }), xwd::Refusal::Depth},
        {"non-contiguous masks", with([](X11Fields& f) {
             f.pixmap_format = 2, f.pixmap_depth = 24, f.bits_per_pixel = 32, f.pixmap_width = 1;
             // The red mask 0xF0F000 has a gap between its two runs of ones, so no single shift
             // and width can describe it. Green and blue are unbroken, which leaves red as the
             // cause.
             f.visual_class = 4, f.red_mask = 0xF0F000, f.green_mask = 0xFF00, f.blue_mask = 0xFF;
         }), xwd::Refusal::MasksNotContiguous},
    };
    for (const auto& c : cases) {
        // The reason comes from the plan and the status from a whole load, so both ways have to
        // refuse the layout. The empty row list shows that the refusal comes before the host has
        // been given anything.
        EXPECT_EQ(planRefusal(x11Header(c.f)), c.reason) << c.what;
        const Loaded image = loadOneRow(c.f, counting(4));
        EXPECT_EQ(image.status, STATUS_BAD_FORMAT) << c.what;
        EXPECT_TRUE(image.rows.empty()) << c.what;
    }
    // LSBFirst bytes put no condition on the unit when no unit pass is needed.
    EXPECT_EQ(loadOneRow(bitmapFields(0, 24, 0, 32, 32), counting(4)).status, STATUS_SUCCESS);
    // Lines padded beyond their unit hold whole units.
    EXPECT_EQ(loadOneRow(bitmapFields(1, 16, 0, 32, 32), counting(4)).rows[0],
              (Bytes{0x40, 0x80, 0x20, 0xC0}));
}

X11Fields zFields(uint32_t depth, uint32_t bpp, uint32_t byteOrder, uint32_t width) {
    // The pixmap format is not set here and keeps its default, unlike in bitmapFields, which sets
    // 0.
    X11Fields f;
    f.pixmap_depth = depth;
    f.bits_per_pixel = bpp;
    f.byte_order = byteOrder;
    f.bitmap_unit = 32;
    f.bitmap_bit_order = 0;  // plays no part above 1 bit per pixel
    f.bitmap_pad = 32;
    f.pixmap_width = width;
    return f;
}

// 75 bytes of varied nibbles, or the same with each byte's nibbles exchanged (pixel by pixel:
// the leftmost pixel moves from the low nibble to the high one).
Bytes longLine(size_t n, bool swapped) {
    Bytes out;
    // The two pixels of a byte change by different steps, so they seldom match and an exchange
    // shows. Byte 1 has left 7 and right 8: it is 0x87 in file order and 0x78 once swapped.
    for (size_t i = 0; i < n; ++i) {
        const uint8_t left = uint8_t(i * 7 % 16), right = uint8_t((i * 5 + 3) % 16);
        out.push_back(swapped ? uint8_t(left << 4 | right) : uint8_t(right << 4 | left));
    }
    return out;
}

TEST_F(Layout, PalettePixelsAtTheAnnouncedDepth) {
    // Pixels stored wider than their depth are packed down to it, and the leftmost goes to the
    // high bits. At depth 4 in bytes, 1, 2, 3, 4, 0xF5 gives 0x12, 0x34, 0x50: the high half of
    // 0xF5 is dropped and the free nibble is zero. At depth 1 in bytes, 1, 0, 1, 1, 0, 0, 0, 1
    // gives 0xB1, and the ninth pixel starts a new byte as 0x80. The 16-bit pixel 0x0123 keeps
    // only 0x23.
    struct Case {
        const char* what;
        X11Fields f;
        Bytes line, expected;
    } cases[] = {
        {"8 bits as read", zFields(8, 8, 0, 4), {0x01, 0x80, 0x02, 0x40}, {0x01, 0x80, 0x02, 0x40}},
        {"8 bits MSBFirst as read", zFields(8, 8, 1, 4), counting(4), counting(4)},
        {"4 bits LSBFirst: low nibble first", zFields(4, 4, 0, 4), {0x21, 0x43}, {0x12, 0x34}},
        {"4 bits MSBFirst as read", zFields(4, 4, 1, 4), {0x12, 0x34}, {0x12, 0x34}},
        {"depth 4 in bytes", zFields(4, 8, 0, 5), {1, 2, 3, 4, 0xF5}, {0x12, 0x34, 0x50, 0}},
        {"depth 1 in bytes", zFields(1, 8, 0, 9), {1, 0, 1, 1, 0, 0, 0, 1, 1}, {0xB1, 0x80, 0, 0}},
        {"depth 8 in 16 bits", zFields(8, 16, 1, 2), {0x01, 0x23, 0x45, 0x67}, {0x23, 0x67, 0, 0}},
        {"depth 4 in 4 bits of odd width", zFields(4, 4, 0, 3), {0x21, 0x03}, {0x12, 0x30}},
        {"4 bits LSBFirst, a line of 75 bytes", zFields(4, 4, 0, 150), longLine(75, false),
         longLine(75, true)},
    };
    for (const auto& c : cases) {
        const Loaded image = loadOneRow(c.f, c.line);
        ASSERT_EQ(image.status, STATUS_SUCCESS) << c.what;
        Bytes row = image.rows[0];
        // Cuts a longer row to the bytes that the table lists, so padding beyond them plays no
        // part in the comparison.
        row.resize(c.expected.size());
        EXPECT_EQ(row, c.expected) << c.what;
    }
}

TEST_F(Layout, MaskDescribedPixelsBecomeBlueGreenRed) {
    auto trueColour = [](uint32_t depth, uint32_t bpp, uint32_t byteOrder, uint32_t r, uint32_t g,
                         uint32_t b) {
        // The width is always two pixels, so each expected row has eight bytes.
        X11Fields f = zFields(depth, bpp, byteOrder, 2);
        // Visual class 4 is TrueColor, where the masks alone give the colour and no colour map is
        // consulted.
        f.visual_class = 4;
        f.red_mask = r, f.green_mask = g, f.blue_mask = b;
        return f;
    };
    // Each result pixel is blue, green, red and a fourth byte. That byte is kept, here 9, when the
    // line already has this form, and it is 0 for pixels made from 24 or 16 bits. Narrow channels
    // are stretched to 255 with rounding: 0x8410 has red 16 of 31, giving 132, and green 32 of 63,
    // giving 130. Three zero masks stand for 8-bit channels, but a single zero mask beside others
    // makes its channel 0.
    struct Case {
        const char* what;
        X11Fields f;
        Bytes line, expected;  // two pixels
    } cases[] = {
        {"32 LSBFirst as read", trueColour(24, 32, 0, 0xFF0000, 0xFF00, 0xFF),
         {1, 2, 3, 9, 4, 5, 6, 9}, {1, 2, 3, 9, 4, 5, 6, 9}},
        {"32 MSBFirst", trueColour(24, 32, 1, 0xFF0000, 0xFF00, 0xFF), {0, 3, 2, 1, 0, 6, 5, 4},
         {1, 2, 3, 0, 4, 5, 6, 0}},
        {"24 MSBFirst", trueColour(24, 24, 1, 0xFF0000, 0xFF00, 0xFF), {3, 2, 1, 6, 5, 4},
         {1, 2, 3, 0, 4, 5, 6, 0}},
        {"24 LSBFirst", trueColour(24, 24, 0, 0xFF0000, 0xFF00, 0xFF), {1, 2, 3, 4, 5, 6},
         {1, 2, 3, 0, 4, 5, 6, 0}},
        {"16 565 LSBFirst", trueColour(16, 16, 0, 0xF800, 0x7E0, 0x1F), {0x00, 0xF8, 0x1F, 0x00},
         {0, 0, 255, 0, 255, 0, 0, 0}},
        {"16 565 MSBFirst mid values", trueColour(16, 16, 1, 0xF800, 0x7E0, 0x1F),
         {0x84, 0x10, 0x07, 0xE0}, {132, 130, 132, 0, 0, 255, 0, 0}},
        {"15 bits", trueColour(15, 16, 0, 0x7C00, 0x3E0, 0x1F), {0xFF, 0x7F, 0x00, 0x7C},
         {255, 255, 255, 0, 0, 0, 255, 0}},
        {"30 bits", trueColour(30, 32, 0, 0x3FF00000, 0xFFC00, 0x3FF), {0xFF, 0x03, 0, 0, 0, 0, 0xF0, 0x3F},
         {255, 0, 0, 0, 0, 0, 255, 0}},
        {"zero masks mean 8-bit channels", trueColour(24, 24, 0, 0, 0, 0), {1, 2, 3, 4, 5, 6},
         {1, 2, 3, 0, 4, 5, 6, 0}},
        {"one zero mask", trueColour(24, 24, 0, 0xFF0000, 0, 0xFF), {1, 2, 3, 4, 5, 6},
         {1, 0, 3, 0, 4, 0, 6, 0}},
    };
    for (const auto& c : cases) {
        const Loaded image = loadOneRow(c.f, c.line);
        ASSERT_EQ(image.status, STATUS_SUCCESS) << c.what;
        // The description gives 32 for all of these, whether the file stores 16, 24 or 32 bits per
        // pixel.
        EXPECT_EQ(image.info.bitsPerPixel, 32);
        EXPECT_EQ(image.rows[0], c.expected) << c.what;
    }
}

TEST_F(Layout, EverySixteenBitValueScalesByRounding) {
    // The fourth case has six red bits and five green ones, so a conversion that takes each 16-bit
    // mask set for 5-6-5 would fail on it.
    struct Case {
        uint32_t depth, red, green, blue, redShift, greenShift, greenBits;
        uint32_t byteOrder;
    } cases[] = {{16, 0xF800, 0x7E0, 0x1F, 11, 5, 6, 0}, {16, 0xF800, 0x7E0, 0x1F, 11, 5, 6, 1},
                 {15, 0x7C00, 0x3E0, 0x1F, 10, 5, 5, 0}, {16, 0xFC00, 0x3E0, 0x1F, 10, 5, 5, 0}};
    // Integer form of field * 255 / max, rounded to the nearest: adding max before dividing by
    // twice max adds one half. For 16 in 5 bits this is (8160 + 31) / 62 = 132.
    auto rounded = [](uint32_t field, uint32_t bits) {
        const uint32_t max = (1u << bits) - 1;
        return static_cast<uint8_t>((field * 255 * 2 + max) / (2 * max));
    };
    for (const auto& c : cases) {
        // One line of 65536 pixels holds each 16-bit value once, and pixel v has the value v.
        X11Fields f = zFields(c.depth, 16, c.byteOrder, 65536);
        f.visual_class = 4;
        f.red_mask = c.red, f.green_mask = c.green, f.blue_mask = c.blue;
        Bytes line;
        for (uint32_t v = 0; v < 65536; ++v) {
            // MSBFirst puts the high byte first: 0x1234 is stored as 0x12, 0x34, and LSBFirst
            // stores it as 0x34, 0x12.
            line.push_back(static_cast<uint8_t>(c.byteOrder ? v >> 8 : v));
            line.push_back(static_cast<uint8_t>(c.byteOrder ? v : v >> 8));
        }
        const Loaded image = loadOneRow(f, line);
        ASSERT_EQ(image.status, STATUS_SUCCESS);
        // The table has a column for the green bits only; the red count follows from the mask, 6
        // for 0xFC00 and 5 for the others.
        const uint32_t redBits = c.red == 0xFC00 ? 6 : 5;
        for (uint32_t v = 0; v < 65536; ++v) {
            const uint8_t* p = image.rows[0].data() + 4 * v;
            ASSERT_EQ(p[2], rounded((v >> c.redShift) & ((1u << redBits) - 1), redBits)) << v;
            ASSERT_EQ(p[1], rounded((v >> c.greenShift) & ((1u << c.greenBits) - 1), c.greenBits)) << v;
            // Blue needs neither shift nor width from the table, because its mask is 0x1F in all
            // the cases.
            ASSERT_EQ(p[0], rounded(v & 31u, 5)) << v;
        }
    }
}

TEST_F(Layout, ColourMappedVisualsShowTheirColourMap) {
    X11Fields f = zFields(24, 32, 0, 2);
    // Visual class 5 is DirectColor: each mask field is an index of its own into the colour map,
    // so one pixel can take its channels from three entries.
    f.visual_class = 5;
    f.red_mask = 0xFF0000, f.green_mask = 0xFF00, f.blue_mask = 0xFF;
    f.ncolors = 4;
    f.pixmap_height = 1;
    f.bytes_per_line = 8;
    Bytes bytes = x11Header(f);
    // Entries are given as red, green, blue with 16 bits each, and the host gets the high byte,
    // 0x80 from 0x8080. The components of an entry differ, so taking the wrong one would show.
    const Bytes map = x11ColourMap({{0, 0, 0}, {0xFFFF, 0x8080, 0x0101}, {0, 0, 0}, {0x1010, 0x2020, 0x3030}});
    // The map has to stand between the header and the line, the order in which the file is read.
    bytes.insert(bytes.end(), map.begin(), map.end());
    for (uint8_t b : {1, 1, 1, 0, 3, 9, 1, 0}) bytes.push_back(b);  // blue, green, red fields
    TempFile file(bytes);
    const Loaded image = load(file.path());
    // Green 9 lies past the four entries and so stays 9 in the result, where it neither fails the
    // load nor becomes 0.
    ASSERT_EQ(image.status, STATUS_SUCCESS);
    // pixel 0: every field 1 -> entry 1's components; pixel 1: blue 3, green 9 (past the map), red 1
    EXPECT_EQ(image.rows[0], (Bytes{0x01, 0x80, 0xFF, 0, 0x30, 9, 0xFF, 0}));
}

TEST_F(Layout, TrueColorPaletteFromMasksAtLowDepth) {
    X11Fields f = zFields(8, 8, 0, 4);
    f.visual_class = 4;
    // Three bits of red, three of green and two of blue share the byte. Pixel 0x07 has all its red
    // bits set and nothing else, so it must come out as full red, and 0xFF as white.
    f.red_mask = 0x07, f.green_mask = 0x38, f.blue_mask = 0xC0;
    const Loaded image = loadOneRow(f, {0x07, 0x38, 0xC0, 0xFF});
    ASSERT_EQ(image.status, STATUS_SUCCESS);
    // At depth 8 the pixels stay indexes, and the colours lie in a palette with one entry for each
    // of the 256 values; toRgb looks them up.
    ASSERT_EQ(image.paletteCount, 256);
    const std::vector<uint8_t> rgb = toRgb(image);
    EXPECT_EQ(rgb, (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}));
}

TEST_F(Layout, PlaneOrderOfBothGenerations) {
    // Two planes, 8 pixels: plane A = 0xF0, plane B = 0xCC.
    X11Fields f;
    f.pixmap_format = 1;
    f.pixmap_depth = 2;
    f.bits_per_pixel = 1;
    f.pixmap_width = 8;
    f.pixmap_height = 1;
    // Eight pixels of one plane fill one byte, so the two planes are two bytes in a row.
    f.bytes_per_line = 1;
    Bytes x11 = x11Header(f);
    x11.push_back(0xF0);  // most significant plane first
    x11.push_back(0xCC);
    TempFile a(x11);
    const Loaded msbFirst = load(a.path());
    ASSERT_EQ(msbFirst.status, STATUS_SUCCESS);
    EXPECT_EQ(msbFirst.rows[0], (Bytes{0xFA, 0x50}));  // values 3,3,2,2,1,1,0,0

    X10Fields g;
    g.pixmap_format = 0;
    g.display_planes = 2;
    g.display_type = 0;
    g.pixmap_width = 8;
    g.pixmap_height = 1;
    Bytes x10 = x10Header(g);
    // An X10 plane line is padded to four bytes, which is why three zeros follow each data byte.
    // The order of the planes is the reverse of X11, so the same two bytes give other pixel
    // values.
    for (uint8_t b : {0xF0, 0, 0, 0, 0xCC, 0, 0, 0}) x10.push_back(b);  // least significant first
    TempFile b(x10);
    const Loaded lsbFirst = load(b.path());
    ASSERT_EQ(lsbFirst.status, STATUS_SUCCESS);
    EXPECT_EQ(lsbFirst.rows[0][0], 0xF5);  // values 3,3,1,1
    EXPECT_EQ(lsbFirst.rows[0][1], 0xA0);  // values 2,2,0,0

    // X11 plane rows are bitmaps with the image's unit and bit order.
    f.bitmap_bit_order = 0;
    // Setting both orders to LSBFirst leaves out the unit pass and asks only for mirrored bits.
    f.byte_order = 0;
    Bytes lsb = x11Header(f);
    // 0x0F and 0x33 are 0xF0 and 0xCC mirrored, so the result must equal that of the first file.
    lsb.push_back(0x0F);
    lsb.push_back(0x33);
    TempFile c(lsb);
    EXPECT_EQ(load(c.path()).rows[0], (Bytes{0xFA, 0x50}));
}

TEST_F(Layout, DeepPlaneImagesBecomeBlueGreenRed) {
    X11Fields f;
    f.pixmap_format = 1;
    f.pixmap_depth = 24;
    f.bits_per_pixel = 1;
    f.visual_class = 4;
    f.red_mask = 0xFF0000, f.green_mask = 0xFF00, f.blue_mask = 0xFF;
    f.pixmap_width = 1;
    f.pixmap_height = 1;
    f.bytes_per_line = 1;
    Bytes bytes = x11Header(f);
    const uint32_t pixel = 0x123456;
    // Plane 23 comes first, and the only pixel sits in the top bit of each plane byte. For
    // 0x123456 the first 0x80 is written for plane 20, the highest bit that is set.
    for (int plane = 23; plane >= 0; --plane) bytes.push_back((pixel >> plane) & 1 ? 0x80 : 0);
    TempFile file(bytes);
    const Loaded image = load(file.path());
    ASSERT_EQ(image.status, STATUS_SUCCESS);
    EXPECT_EQ(image.rows[0], (Bytes{0x56, 0x34, 0x12, 0}));
}

TEST_F(Layout, WidePlaneImagesMatchTheirPixels) {
    // Wide enough for whole blocks of 128 pixels and a tail, for 8, 24 and 30 planes.
    std::mt19937 random(99);
    for (const auto& [planes, lsbFirst] : {std::pair{8u, false}, std::pair{24u, false}, std::pair{24u, true},
                                           std::pair{30u, false}, std::pair{8u, true}}) {
        // 300 pixels are two blocks of 128 and a tail of 44. They need 38 bytes, so each line of
        // 40 ends in two bytes of padding that must not turn into pixels.
        const uint32_t width = 300, height = 2, bpl = 40;
        X11Fields f;
        // Bit and byte order change together, so the bits are mirrored but no units are reversed.
        if (lsbFirst) f.byte_order = 0, f.bitmap_bit_order = 0, f.bitmap_unit = 32, f.bitmap_pad = 32;
        f.pixmap_format = 1;
        f.pixmap_depth = planes;
        f.bits_per_pixel = 1;
        // Above 8 planes the masks describe the colour (class 4, TrueColor); with 8 planes class
        // 3, PseudoColor, keeps the pixels as palette indexes.
        f.visual_class = planes > 8 ? 4 : 3;
        if (planes == 24) f.red_mask = 0xFF0000, f.green_mask = 0xFF00, f.blue_mask = 0xFF;
        if (planes == 30) f.red_mask = 0x3FF00000, f.green_mask = 0xFFC00, f.blue_mask = 0x3FF;
        f.pixmap_width = width;
        f.pixmap_height = height;
        f.bytes_per_line = bpl;
        std::vector<std::vector<uint32_t>> pixels(height, std::vector<uint32_t>(width));
        for (auto& row : pixels)
            for (auto& p : row) p = random() & ((uint64_t{1} << planes) - 1);
        Bytes bytes = x11Header(f);
        // The outer loop runs over the planes because a file holds all lines of one plane before
        // the next plane begins.
        for (int plane = static_cast<int>(planes) - 1; plane >= 0; --plane)  // most significant first
            for (uint32_t y = 0; y < height; ++y) {
                Bytes row(bpl, 0);
                for (uint32_t x = 0; x < width; ++x)
                    if ((pixels[y][x] >> plane) & 1)
                        row[x / 8] |= static_cast<uint8_t>(lsbFirst ? 1u << (x % 8) : 0x80u >> (x % 8));
                bytes.insert(bytes.end(), row.begin(), row.end());
            }
        TempFile file(bytes);
        const Loaded image = load(file.path());
        ASSERT_EQ(image.status, STATUS_SUCCESS);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t p = pixels[y][x];
                if (planes == 8) {
                    // Eight planes give one byte for each pixel, the pixel value itself, so there
                    // are no channels to check.
                    ASSERT_EQ(image.rows[y][x], p) << x;
                    continue;
                }
                const uint8_t* got = image.rows[y].data() + 4 * x;
                // With 24 planes a channel is a byte and is taken as it is. With 30 planes it has
                // 10 bits and is scaled with rounding, where 2046 is twice 1023: 512 gives (261120
                // + 1023) / 2046 = 128.
                const uint32_t r = planes == 24 ? p >> 16 : ((p >> 20) * 255 * 2 + 1023) / 2046;
                const uint32_t g = planes == 24 ? (p >> 8) & 0xFF : (((p >> 10) & 1023) * 255 * 2 + 1023) / 2046;
                const uint32_t b = planes == 24 ? p & 0xFF : ((p & 1023) * 255 * 2 + 1023) / 2046;
                ASSERT_EQ(got[0], b) << planes << " x " << x;
                ASSERT_EQ(got[1], g) << planes << " x " << x;
                ASSERT_EQ(got[2], r) << planes << " x " << x;
                ASSERT_EQ(got[3], 0);
            }
    }
}

}  // namespace
}  // namespace testing_xwd
