// fltLoad: the request and callback protocol, the failure table, colour maps and palettes.
#include <algorithm>
#include <array>

#include "kernel_guard.h"
#include "plan_refusal.h"
#include "test_host.h"
#include "xwd_builder.h"

namespace testing_xwd {
namespace {

class Load : public KernelGuard {};

// An 8-bit PseudoColor image of `height` rows, 4 pixels wide, pixel value = row * 16 + x.
Bytes x11Image(uint32_t height, X11Fields f = {}) {
    f.pixmap_height = height;
    f.ncolors = 256;
    Bytes out = x11Header(f);
    const Bytes map = x11ColourMap(greyRamp(256));
    out.insert(out.end(), map.begin(), map.end());
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t x = 0; x < f.bytes_per_line; ++x) out.push_back(static_cast<uint8_t>(r * 16 + x));
    return out;
}

Bytes x10Image(uint32_t width, uint32_t height, X10Fields f = {}) {
    f.pixmap_width = width;
    f.pixmap_height = height;
    f.window_ncolors = 16;
    Bytes out = x10Header(f);
    const Bytes map = x10ColourMap(greyRamp(16));
    out.insert(out.end(), map.begin(), map.end());
    const uint32_t bytes = f.pixmap_format == 1 ? ((width * f.display_planes + 31) / 32) * 4 * height
                                                : ((width + 31) / 32) * 4 * height * f.display_planes;
    for (uint32_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(i));
    return out;
}

std::vector<int32_t> flagsOf(const Loaded& image) {
    std::vector<int32_t> flags;
    for (const auto& e : image.events) flags.push_back(e.flags);
    return flags;
}

TEST_F(Load, WithoutFileNameOpensNothing) {
    HostBitmap bitmap{};
    LoadRequest request{};
    request.bitmap = &bitmap;
    EXPECT_EQ(fltLoad(&request), STATUS_NO_FILE_NAME);
    EXPECT_EQ(fkCallCount(FK_OPEN), 0u);
    EXPECT_EQ(load("/nonexistent/file.xwd").status, STATUS_OPEN_FAILED);
}

TEST_F(Load, RowFlagsAndCallbackArguments) {
    struct Case {
        Bytes file;
        std::vector<int32_t> flags;
    } cases[] = {
        {x11Image(1), {0x2F}},
        {x11Image(2), {0x27, 0x2B}},
        {x11Image(3), {0x27, 0x23, 0x2B}},
        {x10Image(100, 3), {0x27, 0x23, 0x2B}},
        {[] { X10Fields f; f.pixmap_format = 0; f.display_planes = 2; return x10Image(16, 3, f); }(),
         {0x27, 0x23, 0x2B}},
    };
    for (const auto& c : cases) {
        TempFile file(c.file);
        const Loaded image = load(file.path());
        ASSERT_EQ(image.status, STATUS_SUCCESS);
        EXPECT_EQ(flagsOf(image), c.flags);
        for (size_t i = 0; i < image.events.size(); ++i) {
            EXPECT_EQ(image.events[i].index, static_cast<int32_t>(i));
            EXPECT_EQ(image.events[i].count, 1);
            EXPECT_EQ(image.events[i].context, 0xc0de);
            EXPECT_EQ(image.events[i].value, 0x5eed);
        }
    }
}

TEST_F(Load, RowsArriveAsStoredForPlainLayouts) {
    TempFile x11(x11Image(3));
    const Loaded a = load(x11.path());
    ASSERT_EQ(a.rows.size(), 3u);
    EXPECT_EQ(a.rows[2], (std::vector<uint8_t>{32, 33, 34, 35}));
    TempFile x10(x10Image(10, 2));  // 8 planes: 12-byte lines delivered as read
    const Loaded b = load(x10.path());
    ASSERT_EQ(b.rows.size(), 2u);
    EXPECT_EQ(b.rows[1][0], 12);
}

TEST_F(Load, CallbackStopsTheLoad) {
    TempFile file(x11Image(10));
    for (const auto& stop : {std::pair{5, 0}, std::pair{0, 2}, std::pair{9, -3}}) {
        const int32_t stopAt = stop.first;
        const int32_t verdict = stop.second;
        const Loaded image = load(file.path(), [&](int32_t row) { return row == stopAt ? verdict : 1; });
        EXPECT_EQ(image.status, verdict);
        EXPECT_EQ(image.rows.size(), static_cast<size_t>(stopAt + 1));
    }
}

TEST_F(Load, FileEndingEarly) {
    const Bytes whole = x11Image(10);
    const size_t dataStart = 101 + 256 * 12;
    struct Case {
        size_t length;
        size_t rowsDelivered;
    } cases[] = {{dataStart + 5 * 4 + 2, 5}, {dataStart + 1, 0}, {dataStart, 0}, {200, 0}, {7, 0}};
    for (const auto& c : cases) {
        TempFile file(Bytes(whole.begin(), whole.begin() + static_cast<long>(c.length)));
        const Loaded image = load(file.path());
        EXPECT_EQ(image.status, STATUS_READ_FAILED) << c.length;
        EXPECT_EQ(image.rows.size(), c.rowsDelivered) << c.length;
    }
    const Bytes x10 = x10Image(16, 2);
    TempFile cut(Bytes(x10.begin(), x10.end() - 3));
    const Loaded image = load(cut.path());
    EXPECT_EQ(image.status, STATUS_READ_FAILED);
    EXPECT_EQ(image.rows.size(), 1u);
}

TEST_F(Load, PlaneImageEndingEarly) {
    X10Fields f;
    f.pixmap_format = 0;
    f.display_planes = 2;
    const Bytes whole = x10Image(16, 2, f);  // plane rows of 4 bytes: 2 planes x 2 rows
    TempFile file(Bytes(whole.begin(), whole.end() - 4));  // stops after 3 plane rows
    const Loaded image = load(file.path());
    EXPECT_EQ(image.status, STATUS_READ_FAILED);
    EXPECT_EQ(image.rows.size(), 1u);
}

// Plane rows are read several at a time: wherever the file ends, exactly the rows whose plane
// rows are all in the file arrive, as they arrive from the whole file. 70000 rows of 1 byte per
// plane span more than one block of plane rows.
TEST_F(Load, XYPixmapEndingAnywhere) {
    const uint32_t height = 70000, planes = 3, line = 2;
    X11Fields f;
    f.pixmap_format = 1;  // XYPixmap
    f.pixmap_depth = planes;
    f.pixmap_width = 16;
    f.pixmap_height = height;
    f.bitmap_unit = 8;
    f.bitmap_pad = 8;
    f.bits_per_pixel = 8;
    f.bytes_per_line = line;
    f.ncolors = 8;
    Bytes whole = x11Header(f);
    const Bytes map = x11ColourMap(greyRamp(8));
    whole.insert(whole.end(), map.begin(), map.end());
    const size_t dataStart = whole.size();
    const size_t planeBytes = size_t{line} * height;
    for (uint32_t i = 0; i < planes * planeBytes; ++i)
        whole.push_back(static_cast<uint8_t>(i * 2654435761u >> 24));
    TempFile full(whole);
    const Loaded all = load(full.path());
    ASSERT_EQ(all.status, STATUS_SUCCESS);
    ASSERT_EQ(all.rows.size(), size_t{height});
    const size_t p = planeBytes;
    const size_t cuts[] = {dataStart + 1,         dataStart + 65535,     dataStart + 65536,
                           dataStart + 65537,     dataStart + 100001,    dataStart + p,
                           dataStart + p + 1,     dataStart + p + 65537, dataStart + p + 131075,
                           dataStart + 2 * p + 3, dataStart + 2 * p + 65536,
                           dataStart + 2 * p + 139999, whole.size() - 1};
    for (const size_t length : cuts) {
        // Row e is whole when its bytes in every plane are in the file.
        size_t expected = height;
        for (uint32_t j = 0; j < planes; ++j) {
            const size_t planeStart = dataStart + j * planeBytes;
            const size_t inPlane = length > planeStart ? length - planeStart : 0;
            expected = std::min(expected, inPlane / line);
        }
        TempFile file(Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
        const Loaded image = load(file.path());
        EXPECT_EQ(image.status, STATUS_READ_FAILED) << length;
        ASSERT_EQ(image.rows.size(), expected) << length;
        for (size_t e = 0; e < expected; ++e)
            ASSERT_EQ(image.rows[e], all.rows[e]) << length << " row " << e;
    }
}

TEST_F(Load, NotAnXwdFile) {
    TempFile file(Bytes{0, 0, 0, 0x27, 0, 0, 0, 6, 0, 0, 0, 0});
    EXPECT_EQ(load(file.path()).status, STATUS_BAD_FORMAT);
}

TEST_F(Load, ColourMapFromHeaderSizeAndWindowNameSkipped) {
    X11Fields f;
    f.header_size = 120;
    Bytes bytes = x11Header(f);
    for (size_t i = 100; i < 120; ++i) bytes[i] = 0xEE;  // window name, never read
    f.ncolors = 2;
    bytes = x11Header(f);
    const Bytes map = x11ColourMap({{0xFFFF, 0x8000, 0x00FF}, {0, 0, 0}});
    bytes.insert(bytes.end(), map.begin(), map.end());
    bytes.insert(bytes.end(), 8, 1);
    TempFile file(bytes);
    const Loaded image = load(file.path());
    ASSERT_EQ(image.status, STATUS_SUCCESS);
    ASSERT_EQ(image.paletteCount, 256);
    // Red 0xFFFF, green 0x8000, blue 0x00FF: the high bytes FF, 80, 00.
    EXPECT_EQ(image.palette[0], 0x00);
    EXPECT_EQ(image.palette[1], 0x80);
    EXPECT_EQ(image.palette[2], 0xFF);
    EXPECT_EQ(image.palette[4 * 2 + 2], 0);  // entries past the colour map are black
    EXPECT_EQ(image.rows[0], (std::vector<uint8_t>{1, 1, 1, 1}));
}

TEST_F(Load, PaletteRules) {
    struct Case {
        const char* what;
        X11Fields fields;
        uint32_t colours;
        int32_t paletteCount;  // -1: no palette
        uint8_t firstGrey;     // red of entry 1
    };
    auto fields = [](uint32_t format, uint32_t depth, uint32_t bpp, uint32_t visual, uint32_t bpl) {
        X11Fields f;
        f.pixmap_format = format;
        f.pixmap_depth = depth;
        f.bits_per_pixel = bpp;
        f.visual_class = visual;
        f.bytes_per_line = bpl;
        if (visual >= 4 && depth > 8) f.red_mask = 0xFF0000, f.green_mask = 0xFF00, f.blue_mask = 0xFF;
        return f;
    };
    const Case cases[] = {
        {"TrueColor 24 without colours", fields(2, 24, 32, 4, 16), 0, -1, 0},
        {"TrueColor 24 with colours: empty table", fields(2, 24, 32, 4, 16), 4, 0, 0},
        {"depth 4 in bytes takes 16 colours", fields(2, 4, 8, 3, 4), 256, 16, 1},
        {"StaticGray without colours", fields(2, 8, 8, 0, 4), 0, 256, 1},
        {"PseudoColor without colours", fields(2, 8, 8, 3, 4), 0, 256, 0},
        {"depth 2 gets 4 entries", fields(2, 2, 8, 3, 4), 4, 4, 85},
        {"XYBitmap without colours: 1 is black", fields(0, 1, 1, 3, 4), 0, 2, 0},
        {"XYBitmap with colours uses them", fields(0, 1, 1, 3, 4), 2, 2, 255},
    };
    for (const auto& c : cases) {
        X11Fields f = c.fields;
        f.ncolors = c.colours;
        Bytes bytes = x11Header(f);
        const Bytes map = x11ColourMap(greyRamp(c.colours));
        bytes.insert(bytes.end(), map.begin(), map.end());
        bytes.insert(bytes.end(), f.bytes_per_line * f.pixmap_height, 0);
        TempFile file(bytes);
        const Loaded image = load(file.path());
        ASSERT_EQ(image.status, STATUS_SUCCESS) << c.what;
        EXPECT_EQ(image.paletteCount, c.paletteCount) << c.what;
        if (c.paletteCount > 1) {
            EXPECT_EQ(image.palette[4 + 2], c.firstGrey) << c.what;
        }
    }
}

// A 16-bit component becomes its high byte, in palette entries and in TrueColor/DirectColor
// pixels shown through the colour map. The first rows are where round(v x 255 / 65535) gives
// another value; the others tell the high byte from rounding on the low byte.
struct ComponentCase {
    uint16_t component;
    uint8_t expected;
};
const ComponentCase COMPONENTS[] = {
    {0xFF00, 0xFF}, {0xC000, 0xC0}, {0x8100, 0x81}, {0x00FF, 0x00}, {0x01FF, 0x01},
    {0x7F80, 0x7F}, {0x0180, 0x01}, {0x80FF, 0x80}, {0xFEFF, 0xFE}, {0x7FFF, 0x7F},
    {0xFFFF, 0xFF}, {0x0000, 0x00}, {0x8000, 0x80},
};

TEST_F(Load, ColourComponentsBecomeTheirHighByte) {
    const uint32_t n = sizeof COMPONENTS / sizeof COMPONENTS[0];
    std::vector<Rgb> colours;
    for (const auto& c : COMPONENTS) colours.push_back({c.component, c.component, c.component});
    {   // PseudoColor palette entries of an X11 file
        X11Fields f;
        f.ncolors = n;
        Bytes bytes = x11Header(f);
        const Bytes map = x11ColourMap(colours);
        bytes.insert(bytes.end(), map.begin(), map.end());
        bytes.insert(bytes.end(), 8, 0);
        TempFile file(bytes);
        const Loaded image = load(file.path());
        ASSERT_EQ(image.status, STATUS_SUCCESS);
        for (uint32_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(image.palette[4 * i + k], COMPONENTS[i].expected)
                    << std::hex << COMPONENTS[i].component;
    }
    {   // X10 palette entries
        X10Fields g;
        g.window_ncolors = static_cast<int16_t>(n);
        Bytes bytes = x10Header(g);
        const Bytes map = x10ColourMap(colours);
        bytes.insert(bytes.end(), map.begin(), map.end());
        bytes.insert(bytes.end(), 8, 0);
        TempFile file(bytes);
        const Loaded image = load(file.path());
        ASSERT_EQ(image.status, STATUS_SUCCESS);
        for (uint32_t i = 0; i < n; ++i)
            EXPECT_EQ(image.palette[4 * i + 2], COMPONENTS[i].expected)
                << std::hex << COMPONENTS[i].component;
    }
    for (const uint32_t visual : {4u, 5u}) {  // 32-bit pixels i, i, i through the colour map
        X11Fields f;
        f.pixmap_depth = 24, f.bits_per_pixel = 32, f.byte_order = 0;
        f.visual_class = visual;
        f.red_mask = 0xFF0000, f.green_mask = 0xFF00, f.blue_mask = 0xFF;
        f.pixmap_width = n, f.pixmap_height = 1, f.bytes_per_line = 4 * n;
        f.ncolors = n;
        Bytes bytes = x11Header(f);
        const Bytes map = x11ColourMap(colours);
        bytes.insert(bytes.end(), map.begin(), map.end());
        for (uint32_t i = 0; i < n; ++i)
            for (uint8_t b : {uint8_t(i), uint8_t(i), uint8_t(i), uint8_t(0)}) bytes.push_back(b);
        TempFile file(bytes);
        const Loaded image = load(file.path());
        ASSERT_EQ(image.status, STATUS_SUCCESS);
        for (uint32_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(image.rows[0][4 * i + k], COMPONENTS[i].expected)
                    << "visual " << visual << " component " << std::hex << COMPONENTS[i].component;
    }
}

// One-bit X11 pictures: without a colour map, pixel 1 is black and 0 white (XYBitmap, and the
// grey visuals in ZPixmap and XYPixmap); with one, the colours are its entries 0 and 1. The
// pixel values reach the host unchanged.
TEST_F(Load, OneBitPictures) {
    // Eight pixels 1 0 1 1 0 0 0 1 (0xB1 MSB-first, 0x8D LSB-first).
    const Bytes msbLine = {0xB1, 0, 0, 0}, lsbLine = {0x8D, 0, 0, 0};
    const std::vector<uint8_t> pixels = {1, 0, 1, 1, 0, 0, 0, 1};
    const std::vector<Rgb> colourMap = {{0x1200, 0x3400, 0x5600}, {0xAB00, 0xCD00, 0xEF00}};
    struct Case {
        const char* what;
        uint32_t format, visual, byteOrder, bitOrder;
        bool withColours;
        // red, green, blue of pixel values 0 and 1
        std::array<uint8_t, 3> zero, one;
    } cases[] = {
        {"XYBitmap", 0, 3, 1, 1, false, {255, 255, 255}, {0, 0, 0}},
        {"XYBitmap LSB-first", 0, 3, 0, 0, false, {255, 255, 255}, {0, 0, 0}},
        {"ZPixmap StaticGray MSB-first", 2, 0, 1, 1, false, {255, 255, 255}, {0, 0, 0}},
        {"ZPixmap GrayScale LSB-first", 2, 1, 0, 0, false, {255, 255, 255}, {0, 0, 0}},
        {"XYPixmap StaticGray", 1, 0, 1, 1, false, {255, 255, 255}, {0, 0, 0}},
        {"XYBitmap with colours", 0, 3, 1, 1, true, {0x12, 0x34, 0x56}, {0xAB, 0xCD, 0xEF}},
        {"ZPixmap StaticGray with colours LSB-first", 2, 0, 0, 0, true, {0x12, 0x34, 0x56}, {0xAB, 0xCD, 0xEF}},
        {"ZPixmap GrayScale with colours MSB-first", 2, 1, 1, 1, true, {0x12, 0x34, 0x56}, {0xAB, 0xCD, 0xEF}},
    };
    for (const auto& c : cases) {
        X11Fields f;
        f.pixmap_format = c.format;
        f.pixmap_depth = 1, f.bits_per_pixel = 1;
        f.visual_class = c.visual;
        f.byte_order = c.byteOrder, f.bitmap_bit_order = c.bitOrder;
        f.bitmap_unit = 8, f.bitmap_pad = 32;
        f.pixmap_width = 8, f.pixmap_height = 1, f.bytes_per_line = 4;
        f.ncolors = c.withColours ? 2 : 0;
        Bytes bytes = x11Header(f);
        if (c.withColours) {
            const Bytes map = x11ColourMap(colourMap);
            bytes.insert(bytes.end(), map.begin(), map.end());
        }
        const Bytes& line = c.bitOrder ? msbLine : lsbLine;
        bytes.insert(bytes.end(), line.begin(), line.end());
        TempFile file(bytes);
        const Loaded image = load(file.path());
        ASSERT_EQ(image.status, STATUS_SUCCESS) << c.what;
        ASSERT_EQ(image.paletteCount, 2) << c.what;
        ASSERT_EQ(image.rows.size(), 1u) << c.what;
        EXPECT_EQ(image.rows[0][0], 0xB1) << c.what;  // pixel values unchanged, MSB-first
        const std::vector<uint8_t> rgb = toRgb(image);
        for (size_t x = 0; x < pixels.size(); ++x) {
            const auto& want = pixels[x] ? c.one : c.zero;
            for (int k = 0; k < 3; ++k) EXPECT_EQ(rgb[3 * x + k], want[k]) << c.what << " x " << x;
        }
    }
    // Other visuals without colours keep the kernel's palettes; X10 keeps its grey rule.
    X11Fields pseudo;
    pseudo.pixmap_depth = 1, pseudo.bits_per_pixel = 1, pseudo.visual_class = 3;
    pseudo.pixmap_width = 8, pseudo.pixmap_height = 1, pseudo.bytes_per_line = 4;
    Bytes bytes = x11Header(pseudo);
    bytes.insert(bytes.end(), msbLine.begin(), msbLine.end());
    TempFile file(bytes);
    fkReset();
    EXPECT_EQ(load(file.path()).status, STATUS_SUCCESS);
    EXPECT_EQ(fkCallCount(FK_FIXED_PALETTE), 1u);
    X10Fields g;
    g.display_type = 0, g.display_planes = 1, g.pixmap_width = 8, g.pixmap_height = 1;
    Bytes x10 = x10Header(g);
    x10.insert(x10.end(), msbLine.begin(), msbLine.end());
    TempFile x10File(x10);
    fkReset();
    EXPECT_EQ(load(x10File.path()).status, STATUS_SUCCESS);
    EXPECT_EQ(fkCallCount(FK_GREY_PALETTE), 1u);
}

TEST_F(Load, PaletteFailures) {
    X11Fields f;
    f.pixmap_depth = 24;
    f.bits_per_pixel = 32;
    f.bytes_per_line = 16;
    f.visual_class = 4;
    f.ncolors = 1;
    Bytes bytes = x11Header(f);
    const Bytes map = x11ColourMap(greyRamp(1));
    bytes.insert(bytes.end(), map.begin(), map.end());
    bytes.insert(bytes.end(), 32, 0);
    TempFile file(bytes);
    fkFailPaletteAt(1);
    const Loaded image = load(file.path());
    EXPECT_EQ(image.status, STATUS_BAD_FORMAT);
    EXPECT_TRUE(image.rows.empty());

    for (uint32_t type : {4u, 5u, 6u}) {  // X10 without colours and no palette to make
        X10Fields g;
        g.display_type = type;
        TempFile x10(x10Header(g));
        const Loaded r = load(x10.path());
        EXPECT_EQ(r.status, STATUS_BAD_FORMAT);
        EXPECT_EQ(r.paletteCount, -1);
    }
}

TEST_F(Load, X10ColourMaps) {
    X10Fields f;
    f.display_type = 5;
    f.display_planes = 1;
    f.window_ncolors = 2;
    Bytes bytes = x10Header(f);
    const Bytes map = x10ColourMap({{0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0}});
    bytes.insert(bytes.end(), map.begin(), map.end());
    bytes.insert(bytes.end(), 8, 0x80);
    TempFile file(bytes);
    const Loaded image = load(file.path());
    ASSERT_EQ(image.status, STATUS_SUCCESS);
    EXPECT_EQ(image.paletteCount, 2);
    EXPECT_EQ(image.palette[0], 255);

    f.window_ncolors = -1;  // passes validation, but no colour map can be had
    TempFile negative(x10Header(f));
    const uint64_t readsBefore = fkCallCount(FK_READ);
    const uint64_t allocsBefore = fkCallCount(FK_ALLOC);
    const Loaded refused = load(negative.path());
    EXPECT_EQ(refused.status, STATUS_NO_MEMORY);
    // The probe and the load each read the signature and the header, and nothing more.
    EXPECT_EQ(fkCallCount(FK_READ) - readsBefore, 6u);
    // Header buffer and the conversions' working copies only: no colour map is asked for.
    EXPECT_EQ(fkCallCount(FK_ALLOC) - allocsBefore, 3u);
}

// A file that is refused is refused before the load takes memory, makes a palette or reads
// past the header: the host's bitmap keeps no palette.
TEST_F(Load, RefusedFileLeavesNoPalette) {
    struct Case {
        const char* what;
        Bytes file;
        int32_t status;
        xwd::Refusal reason;  // the rule that refuses it
    };
    auto x11With = [](auto change) {
        X11Fields f;
        f.ncolors = 256;  // a colour map that a palette could be made from
        change(f);
        Bytes bytes = x11Header(f);
        const Bytes map = x11ColourMap(greyRamp(256));
        bytes.insert(bytes.end(), map.begin(), map.end());
        bytes.insert(bytes.end(), 64, 0);
        return bytes;
    };
    const Case cases[] = {
        {"bits_per_pixel 2", x11With([](X11Fields& f) { f.bits_per_pixel = 2; }), STATUS_BAD_FORMAT, xwd::Refusal::BitsPerPixel},
        {"line shorter than its pixels", x11With([](X11Fields& f) { f.pixmap_width = 5; }), STATUS_BAD_FORMAT, xwd::Refusal::LineTooShort},
        {"MSBFirst unit 24", x11With([](X11Fields& f) { f.bitmap_unit = 24; }), STATUS_BAD_FORMAT, xwd::Refusal::ByteOrderUnit},
        {"XY depth 33", x11With([](X11Fields& f) { f.pixmap_format = 1, f.pixmap_depth = 33; }),
         STATUS_BAD_FORMAT, xwd::Refusal::Depth},
        {"TrueColor depth 8 with broken masks", x11With([](X11Fields& f) {
             f.visual_class = 4, f.red_mask = 0x81, f.green_mask = 0x0C, f.blue_mask = 0x30;
         }), STATUS_BAD_FORMAT, xwd::Refusal::MasksNotContiguous},
        {"ncolors 257", x11With([](X11Fields& f) { f.ncolors = 257; }), STATUS_BAD_FORMAT, xwd::Refusal::TooManyColours},
        {"X10 display_type 4", [] { X10Fields g; g.display_type = 4; return x10Header(g); }(),
         STATUS_BAD_FORMAT, xwd::Refusal::DisplayType},
        {"X10 negative ncolors", [] { X10Fields g; g.window_ncolors = -3; return x10Header(g); }(),
         STATUS_NO_MEMORY, xwd::Refusal::NegativeColourCount},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(planRefusal(c.file), c.reason) << c.what;
        TempFile file(c.file);
        fkReset();
        const Loaded image = load(file.path());
        EXPECT_EQ(image.status, c.status) << c.what;
        EXPECT_EQ(image.paletteCount, -1) << c.what;
        EXPECT_TRUE(image.rows.empty()) << c.what;
        EXPECT_EQ(fkCallCount(FK_PALETTE_FROM_TABLE) + fkCallCount(FK_GREY_PALETTE) +
                      fkCallCount(FK_FIXED_PALETTE), 0u) << c.what;
        // The probe's working copy, the load's header buffer and its working copy: no colour
        // map and no line buffer.
        EXPECT_EQ(fkCallCount(FK_ALLOC), 3u) << c.what;
        // The probe and the load each read the two signature words and the header, no more.
        EXPECT_EQ(fkCallCount(FK_READ), 6u) << c.what;
    }
}

TEST_F(Load, LineBufferTooLargeComesAfterThePalette) {
    X11Fields f;
    f.pixmap_height = 1;
    f.bytes_per_line = 2 << 20;  // a file that holds its 2 MiB line, and a budget of 1 MiB
    Bytes bytes = x11Header(f);
    bytes.resize(bytes.size() + f.bytes_per_line, 0);
    TempFile file(bytes);
    fkSetMemoryBudget(1 << 20);
    const Loaded image = load(file.path());
    EXPECT_EQ(image.status, STATUS_NO_MEMORY);
    EXPECT_EQ(image.paletteCount, 256);  // the palette was stored first
}

// Before a line buffer of more than 64 KiB is taken, the file must reach the end of the
// first row: a short file reads short, whatever memory there is.
TEST_F(Load, LargeLinesNeedTheFileToHoldTheFirstRow) {
    struct Case {
        const char* what;
        uint32_t format, depth, bytesPerLine;
        size_t dataBytes;
        int32_t status;
        size_t rows;  // delivered before the status
    } cases[] = {
        {"64 KiB line, file short by one byte", 2, 8, 64 << 10, (64 << 10) - 1, STATUS_READ_FAILED, 0},
        {"64 KiB + 1 line, file short by one byte", 2, 8, (64 << 10) + 1, 64 << 10, STATUS_READ_FAILED, 0},
        {"64 KiB + 1 line, file holds one row", 2, 8, (64 << 10) + 1, (64 << 10) + 1, STATUS_READ_FAILED, 1},
        {"128 KiB line, file holds both rows", 2, 8, 128 << 10, 256 << 10, STATUS_SUCCESS, 2},
        // Two planes of 40 KiB rows: row 0 of plane 1 ends at 3 plane rows.
        {"XY, file ends inside row 0 of the last plane", 1, 2, 40 << 10, 3 * (40 << 10) - 1, STATUS_READ_FAILED, 0},
        {"XY, file holds row 0 of every plane", 1, 2, 40 << 10, 3 * (40 << 10), STATUS_READ_FAILED, 1},
        {"XY, whole", 1, 2, 40 << 10, 4 * (40 << 10), STATUS_SUCCESS, 2},
        {"0xFFFFFFFE bytes per line in a small file", 2, 8, 0xFFFFFFFEu, 350, STATUS_READ_FAILED, 0},
    };
    for (const auto& c : cases) {
        X11Fields f;
        f.pixmap_format = c.format;
        f.pixmap_depth = c.depth;
        f.bits_per_pixel = c.format == 1 ? 1 : 8;
        f.bytes_per_line = c.bytesPerLine;
        Bytes bytes = x11Header(f);
        bytes.resize(bytes.size() + c.dataBytes, 0x11);
        TempFile file(bytes);
        fkReset();
        const Loaded image = load(file.path());
        EXPECT_EQ(image.status, c.status) << c.what;
        EXPECT_EQ(image.rows.size(), c.rows) << c.what;
        EXPECT_EQ(image.paletteCount, 256) << c.what;
    }
}

}  // namespace
}  // namespace testing_xwd
