/*
 * Builds synthetic XWD images whose pixels come from pixelValue alone, so a file line, a delivered
 * row or a prepared save row can be worked out again from a position without a stored reference
 * image. A load case starts as a name, a layout and a size; prepareLoadCase must derive its
 * geometry before writeLoadCase or expectedRow may use it. Writing packs the pixels in the file's
 * order, while expectedRow packs the same values in the host's order, which gives the checks a
 * second route to the answer. Save cases go through the same two steps but keep their rows in
 * memory.
 */
#include "cases.h"

#include <cstring>

namespace xwdbench {

namespace {

// Shared by the narrow load and save cases, whatever size the caller asks for: 64 pixels at 1 bit
// make 8-byte rows, so the cost per row outweighs the cost per byte.
constexpr uint32_t kNarrowWidth = 64;
constexpr uint32_t kNarrowHeight = 1000000;

bool isXY(Layout l) { return l == Layout::XY8 || l == Layout::XY24; }

// Counts the significant bits of a pixel, not its storage: Z32 keeps 24 bits in 32 and Z16x555
// keeps 15 in 16. For XY layouts this is also the number of planes.
uint32_t depthOf(Layout l) {
    switch (l) {
        case Layout::Z32Lsb:
        case Layout::Z32Msb:
        case Layout::XY24: return 24;
        case Layout::Z16: return 16;
        case Layout::Z16x555: return 15;
        case Layout::Z8:
        case Layout::XY8:
        case Layout::X10Z8: return 8;
        case Layout::Z4: return 4;
        case Layout::Z1: return 1;
    }
    return 0;
}

// For XY layouts a line is one row of one plane, so XY24 at width 100 gives 16 bytes, not 400. The
// 32-bit layouts need no padding because their rows are multiples of 4 bytes already.
uint32_t fileLineLength(Layout l, uint32_t width) {
    switch (l) {
        case Layout::Z32Lsb:
        case Layout::Z32Msb: return width * 4;
        case Layout::Z16:
        case Layout::Z16x555: return paddedRow(width, 16);
        case Layout::Z8:
        case Layout::X10Z8: return paddedRow(width, 8);
        case Layout::Z4: return paddedRow(width, 4);
        case Layout::Z1:
        case Layout::XY8:
        case Layout::XY24: return paddedRow(width, 1);
    }
    return 0;
}

using testing_xwd::Bytes;
using testing_xwd::Rgb;
using testing_xwd::X10Fields;
using testing_xwd::X11Fields;

const std::string kWindowName = "xwd-bench";

// A colour map of `count` entries with components that differ per channel.
std::vector<Rgb> colourMap(uint32_t count) {
    std::vector<Rgb> map;
    for (uint32_t i = 0; i < count; ++i) {
        // Red runs evenly from 0 to 255; the test keeps a single entry from dividing by zero. The
        // factor 257 below widens 8 bits to 16 by repeating the byte: with 16 entries, entry 1 has
        // r = 17 (0x11) and is stored as 0x1111.
        const uint32_t r = count > 1 ? i * 255 / (count - 1) : 0;
        map.push_back(Rgb{static_cast<uint16_t>(r * 257), static_cast<uint16_t>((255 - r) * 257),
                          static_cast<uint16_t>(((r * 7) & 255) * 257)});
    }
    return map;
}

// The X11 header of a case: x86 byte and bit order, unit and pad 32, then the layout's fields.
X11Fields x11Fields(const LoadCase& c, uint32_t colourCount) {
    X11Fields f;
    // The size takes in the name and its terminating zero: 100 + 9 + 1 = 110 for this window name.
    f.header_size = static_cast<uint32_t>(100 + kWindowName.size() + 1);
    f.window_name = kWindowName;
    f.pixmap_width = f.window_width = c.width;
    f.pixmap_height = f.window_height = c.height;
    // Depth and line length must be set in the case by now; prepareLoadCase fills both before it
    // calls headOf.
    f.pixmap_depth = c.depth;
    f.bytes_per_line = c.lineLength;
    f.byte_order = 0;
    f.bitmap_unit = 32;
    f.bitmap_bit_order = 0;
    f.bitmap_pad = 32;
    f.ncolors = colourCount;
    switch (c.layout) {
        case Layout::Z32Lsb:
        case Layout::Z32Msb:
            f.pixmap_format = 2;
            f.bits_per_pixel = 32;
            f.byte_order = c.layout == Layout::Z32Msb ? 1 : 0;
            // Bit order follows byte order here, so the big-endian case is MSBFirst in both.
            f.bitmap_bit_order = f.byte_order;
            f.visual_class = 4;
            f.red_mask = 0xFF0000;
            f.green_mask = 0xFF00;
            f.blue_mask = 0xFF;
            f.colormap_entries = 256;
            break;
        case Layout::Z16:
            f.pixmap_format = 2;
            f.bits_per_pixel = 16;
            f.visual_class = 4;
            f.red_mask = 0xF800;
            f.green_mask = 0x7E0;
            f.blue_mask = 0x1F;
            // Green is the widest channel with 6 bits, hence 6 here and 2^6 = 64 entries below;
            // 5-5-5 has 5 and 32 instead.
            f.bits_per_rgb = 6;
            f.colormap_entries = 64;
            break;
        case Layout::Z16x555:
            f.pixmap_format = 2;
            f.bits_per_pixel = 16;
            f.visual_class = 4;
            f.red_mask = 0x7C00;
            f.green_mask = 0x3E0;
            f.blue_mask = 0x1F;
            f.bits_per_rgb = 5;
            f.colormap_entries = 32;
            break;
        case Layout::Z8:
            f.pixmap_format = 2;
            f.bits_per_pixel = 8;
            f.visual_class = 3;  // PseudoColor
            f.colormap_entries = 256;
            break;
        case Layout::Z4:
            f.pixmap_format = 2;
            f.bits_per_pixel = 4;
            f.visual_class = 3;  // PseudoColor
            f.colormap_entries = 16;
            break;
        case Layout::Z1:
            f.pixmap_format = 2;
            f.bits_per_pixel = 1;
            f.visual_class = 0;  // StaticGray
            f.bits_per_rgb = 1;
            f.colormap_entries = 2;
            break;
        case Layout::XY8:
            f.pixmap_format = 1;
            // Each plane holds one bit per pixel; the 8 planes show up only in pixmap_depth.
            f.bits_per_pixel = 1;
            f.visual_class = 3;
            f.colormap_entries = 256;
            break;
        case Layout::XY24:
            f.pixmap_format = 1;
            f.bits_per_pixel = 1;
            f.visual_class = 4;
            f.red_mask = 0xFF0000;
            f.green_mask = 0xFF00;
            f.blue_mask = 0xFF;
            f.colormap_entries = 256;
            break;
        // headOf builds the X10 header on a path of its own and does not come through here.
        case Layout::X10Z8: break;
    }
    return f;
}

// The size of this list becomes ncolors in the header, so the count and the entries that headOf
// appends cannot disagree. TrueColor layouts get 0 there although their colormap_entries is not 0.
std::vector<Rgb> coloursOf(Layout l) {
    switch (l) {
        case Layout::Z8:
        case Layout::XY8:
        case Layout::X10Z8: return colourMap(256);
        case Layout::Z4: return colourMap(16);
        case Layout::Z1:  // black and white, as a monochrome screen shows them
            return {Rgb{0, 0, 0}, Rgb{0xFFFF, 0xFFFF, 0xFFFF}};
        default: return {};  // TrueColor without a colour map
    }
}

// The bytes in front of a case's image data: header, window name and colour map.
Bytes headOf(const LoadCase& c) {
    const std::vector<Rgb> colours = coloursOf(c.layout);
    if (c.layout != Layout::X10Z8) {
        Bytes head = testing_xwd::x11Header(x11Fields(c, static_cast<uint32_t>(colours.size())));
        const Bytes map = testing_xwd::x11ColourMap(colours);
        head.insert(head.end(), map.begin(), map.end());
        return head;
    }
    X10Fields f;
    // The same sum as for X11 with the shorter fixed part: 40 + 9 + 1 = 50.
    f.header_size = static_cast<uint32_t>(40 + kWindowName.size() + 1);
    f.window_name = kWindowName;
    f.display_planes = 8;
    // Here 1 stands for ZFormat, whereas in the X11 header above 1 is XYPixmap and 2 is ZPixmap.
    f.pixmap_format = 1;
    f.pixmap_width = c.width;
    f.pixmap_height = c.height;
    f.window_width = static_cast<uint16_t>(c.width);
    f.window_height = static_cast<uint16_t>(c.height);
    f.window_ncolors = static_cast<int16_t>(colours.size());
    Bytes head = testing_xwd::x10Header(f);
    const Bytes map = testing_xwd::x10ColourMap(colours);
    head.insert(head.end(), map.begin(), map.end());
    return head;
}

// Pixel 10 sets bit 2 of byte 1 (mask 0x04). The bit is ORed in, so the line must be zeroed
// beforehand.
void setLsbBit(uint8_t* line, uint32_t x) { line[x >> 3] |= static_cast<uint8_t>(1u << (x & 7)); }

// Makes one file line from its index alone, so lines can be produced in any order. For XY layouts
// the index runs through all rows of a plane before the next plane: with XY8 and height 100, index
// 250 is plane 2, row 50, and carries bit 5 of each pixel.
void fillLine(const LoadCase& c, uint32_t index, uint8_t* line, uint32_t length) {
    // The cases below rely on this: some OR their bits in, the 32-bit ones leave a byte of each
    // pixel unwritten, and the padding at the end of a line must not carry over from the line
    // before.
    std::memset(line, 0, length);
    if (isXY(c.layout)) {
        const uint32_t plane = index / c.height;
        const uint32_t y = index % c.height;
        const uint32_t bit = c.depth - 1 - plane;  // most significant plane first
        for (uint32_t x = 0; x < c.width; ++x)
            if ((pixelValue(x, y) >> bit) & 1u) setLsbBit(line, x);
        return;
    }
    const uint32_t y = index;
    switch (c.layout) {
        case Layout::Z32Lsb:
            for (uint32_t x = 0; x < c.width; ++x) {
                const uint32_t v = pixelValue(x, y) & 0xFFFFFFu;
                line[4 * x] = static_cast<uint8_t>(v);
                line[4 * x + 1] = static_cast<uint8_t>(v >> 8);
                line[4 * x + 2] = static_cast<uint8_t>(v >> 16);
            }
            break;
        case Layout::Z32Msb:
            for (uint32_t x = 0; x < c.width; ++x) {
                const uint32_t v = pixelValue(x, y) & 0xFFFFFFu;
                // Byte 0 of the pixel stays zero here; in the LSBFirst case it is byte 3.
                line[4 * x + 1] = static_cast<uint8_t>(v >> 16);
                line[4 * x + 2] = static_cast<uint8_t>(v >> 8);
                line[4 * x + 3] = static_cast<uint8_t>(v);
            }
            break;
        case Layout::Z16:
        case Layout::Z16x555:
            for (uint32_t x = 0; x < c.width; ++x) {
                // For 5-5-5 the top bit is outside the three masks and is kept clear.
                const uint32_t v = pixelValue(x, y) & (c.layout == Layout::Z16 ? 0xFFFFu : 0x7FFFu);
                line[2 * x] = static_cast<uint8_t>(v);
                line[2 * x + 1] = static_cast<uint8_t>(v >> 8);
            }
            break;
        case Layout::Z8:
        case Layout::X10Z8:
            for (uint32_t x = 0; x < c.width; ++x) line[x] = static_cast<uint8_t>(pixelValue(x, y));
            break;
        case Layout::Z4:  // LSBFirst: the leftmost pixel of a byte in its low nibble
            for (uint32_t x = 0; x < c.width; ++x)
                line[x >> 1] |= static_cast<uint8_t>((pixelValue(x, y) & 15u) << (x & 1 ? 4 : 0));
            break;
        case Layout::Z1:
            for (uint32_t x = 0; x < c.width; ++x)
                if (pixelValue(x, y) & 1u) setLsbBit(line, x);
            break;
        case Layout::XY8:
        case Layout::XY24: break;
    }
}

// Scales a field of `width` bits to 0..255, rounded to nearest by adding half the divisor before
// dividing. For v = 16 and width 5 it computes (8160 + 31) / 62 = 132, where plain truncation of
// 16 * 255 / 31 would give 131. The width must be at least 1, or the divisor is zero.
uint8_t scaleField(uint32_t v, uint32_t width) {
    const uint32_t maxValue = (1u << width) - 1;
    return static_cast<uint8_t>((v * 255u * 2u + maxValue) / (2u * maxValue));
}

}  // namespace

// Sets only what describes the case; depth, line length, offsets and path stay zero or empty until
// prepareLoadCase runs.
LoadCase makeLoadCase(const std::string& name, const std::string& description, Layout layout,
                      uint32_t width, uint32_t height, double goal, double floorGoal = 0) {
    LoadCase c;
    c.name = name;
    c.description = description;
    c.layout = layout;
    c.width = width;
    c.height = height;
    c.goal = goal;
    c.expanding = layout == Layout::Z16 || layout == Layout::Z16x555 || layout == Layout::Z1 ||
                  layout == Layout::Z4 || isXY(layout);
    c.floorGoal = floorGoal;
    return c;
}

// Names become file names in prepareLoadCase, so each must be unique within the list. They carry
// the size so that runs with different sizes can share a folder; the narrow case has a fixed size
// and a fixed name.
std::vector<LoadCase> loadCases(uint32_t n) {
    const std::string s = std::to_string(n);
    const std::string l = std::to_string(2 * n);
    return {
        makeLoadCase("z32_lsb_" + s, "ZPixmap 32-bit, x86 byte order", Layout::Z32Lsb, n, n, 0.8),
        makeLoadCase("z32_lsb_" + l, "ZPixmap 32-bit, x86 byte order", Layout::Z32Lsb, 2 * n,
                     2 * n, 0.8),
        makeLoadCase("z32_msb_" + s, "ZPixmap 32-bit, big-endian", Layout::Z32Msb, n, n, 0.9),
        // 16-bit files deliver rows of twice their bytes: the goal is against the floor.
        makeLoadCase("z16_565_" + s, "ZPixmap 16-bit 5-6-5 TrueColor", Layout::Z16, n, n, 0,
                     0.8),
        makeLoadCase("z16_555_" + s, "ZPixmap 16-bit 5-5-5 TrueColor", Layout::Z16x555, n, n, 0,
                     0.8),
        makeLoadCase("z8_pseudo_" + s, "ZPixmap 8-bit PseudoColor, 256 colours", Layout::Z8, n, n,
                     0.5),
        makeLoadCase("z4_lsb_" + s, "ZPixmap 4-bit PseudoColor, LSBFirst nibbles", Layout::Z4,
                     n, n, 0.0),
        makeLoadCase("z1_lsb_" + s, "ZPixmap 1-bit, LSBFirst, unit 32", Layout::Z1, n, n, 0.8),
        makeLoadCase("z1_narrow_64x1M", "ZPixmap 1-bit, 64 x 1000000 (8-byte rows)", Layout::Z1,
                     kNarrowWidth, kNarrowHeight, 0.5),
        makeLoadCase("xy8_" + s, "XYPixmap 8 planes, PseudoColor", Layout::XY8, n, n, 0.6),
        makeLoadCase("xy24_" + s, "XYPixmap 24 planes, TrueColor", Layout::XY24, n, n, 0.5),
        makeLoadCase("x10_z8_" + s, "X10 ZFormat 8 planes, 256 colours", Layout::X10Z8, n, n, 0.0),
    };
}

// The order matters: the line count needs the depth, headOf reads depth and line length, and the
// file size needs the length of the head.
void prepareLoadCase(LoadCase& c, const std::string& dir) {
    c.depth = depthOf(c.layout);
    c.lineLength = fileLineLength(c.layout, c.width);
    // XY24 at 4096 x 4096 has 24 * 4096 = 98304 lines of 512 bytes each.
    c.lineCount = isXY(c.layout) ? c.depth * c.height : c.height;
    c.dataOffset = headOf(c).size();
    // Widened before multiplying: 32-bit pixels at 32768 x 32768 make 2^32 bytes, which would wrap
    // to 0 in 32 bits.
    c.fileSize = c.dataOffset + uint64_t{c.lineLength} * c.lineCount;
    // Depths up to 8 are delivered as they are, and 15, 16 and 24 all become 32 bits. A 16-bit row
    // of 4096 pixels thus grows from 8192 to 16384 bytes.
    c.outBits = c.depth <= 8 ? c.depth : 32;
    c.outStride = paddedRow(c.width, c.outBits);
    c.path = dir + "/" + c.name + ".xwd";
}

bool writeLoadCase(const LoadCase& c) {
    const Bytes head = headOf(c);
    // Only the head and the total size are handed over for the comparison, not the pixel lines.
    // After a change to pixelValue or fillLine, delete the old files, or expectedRow will no
    // longer agree with them.
    if (testing_xwd::sameFile(c.path, head, c.fileSize)) return true;  // written by an earlier run
    return testing_xwd::writeLines(c.path, head, c.lineLength, c.lineCount,
                                   [&c](uint32_t index, uint8_t* line, uint32_t length) {
                                       fillLine(c, index, line, length);
                                   });
}

// Works from pixelValue and never reads the file, so an error in unpacking shows up as a
// difference. The caller provides outStride bytes, and padding is expected to be zero.
void expectedRow(const LoadCase& c, uint32_t y, uint8_t* out) {
    std::memset(out, 0, c.outStride);
    for (uint32_t x = 0; x < c.width; ++x) {
        const uint32_t v = pixelValue(x, y);
        if (c.outBits == 1) {
            // MSBFirst, the reverse of the file: pixel 10 is mask 0x20 of byte 1 here but 0x04
            // there.
            if (v & 1u) out[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
        } else if (c.outBits == 4) {  // the host's order: the leftmost pixel in the high nibble
            out[x >> 1] |= static_cast<uint8_t>((v & 15u) << (x & 1 ? 0 : 4));
        } else if (c.outBits == 8) {
            // Paletted pixels are delivered as indexes; the colour map plays no part in the row.
            out[x] = static_cast<uint8_t>(v);
        } else if (c.layout == Layout::Z16) {
            // Output is blue, green, red and a zero byte. A pixel of 0x07E0 has only its green
            // field full and becomes 0, 255, 0, 0.
            const uint32_t p = v & 0xFFFFu;
            out[4 * x] = scaleField(p & 0x1Fu, 5);
            out[4 * x + 1] = scaleField((p >> 5) & 0x3Fu, 6);
            out[4 * x + 2] = scaleField(p >> 11, 5);
        } else if (c.layout == Layout::Z16x555) {
            const uint32_t p = v & 0x7FFFu;
            out[4 * x] = scaleField(p & 0x1Fu, 5);
            out[4 * x + 1] = scaleField((p >> 5) & 0x1Fu, 5);
            out[4 * x + 2] = scaleField(p >> 10, 5);
        } else {
            // Z32Lsb, Z32Msb and XY24 all end up here, since byte order and planes are matters of
            // the file alone.
            out[4 * x] = static_cast<uint8_t>(v);
            out[4 * x + 1] = static_cast<uint8_t>(v >> 8);
            out[4 * x + 2] = static_cast<uint8_t>(v >> 16);
        }
    }
}

std::vector<SaveCase> saveCases(uint32_t n) {
    const std::string s = std::to_string(n);
    std::vector<SaveCase> cases(4);
    cases[0].name = "save1_" + s;
    cases[0].description = "fltSave 1-bit";
    cases[0].width = n;
    cases[0].height = n;
    cases[0].bits = 1;
    cases[1].name = "save8_" + s;
    cases[1].description = "fltSave 8-bit, 256 colours";
    cases[1].width = n;
    cases[1].height = n;
    cases[1].bits = 8;
    cases[2].name = "save32_" + s;
    cases[2].description = "fltSave 32-bit";
    cases[2].width = n;
    cases[2].height = n;
    cases[2].bits = 32;
    cases[3].name = "save1_narrow_64x1M";
    cases[3].description = "fltSave 1-bit, 64 x 1000000 (8-byte rows)";
    cases[3].width = kNarrowWidth;
    cases[3].height = kNarrowHeight;
    cases[3].bits = 1;
    return cases;
}

void prepareSaveCase(SaveCase& c, const std::string& dir) {
    c.stride = paddedRow(c.width, c.bits);
    c.colourCount = c.bits <= 8 ? 1u << c.bits : 0;
    // Header, 12 bytes per colour entry, then the rows. The narrow 1-bit case comes to 101 + 24 +
    // 8000000 = 8000125 bytes; verifySave holds the saved file to this exact size.
    c.fileSize = 101 + uint64_t{12} * c.colourCount + uint64_t{c.stride} * c.height;
    c.path = dir + "/" + c.name + ".out.xwd";
    // Zeroed because 1-bit pixels are ORed in, and because row padding and the fourth byte of
    // 32-bit pixels are not written below.
    c.rows.assign(size_t{c.stride} * c.height, 0);
    for (uint32_t y = 0; y < c.height; ++y) {
        uint8_t* row = c.rows.data() + size_t{y} * c.stride;
        for (uint32_t x = 0; x < c.width; ++x) {
            const uint32_t v = pixelValue(x, y);
            if (c.bits == 1) {
                if (v & 1u) row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
            } else if (c.bits == 8) {
                row[x] = static_cast<uint8_t>(v);
            } else {
                row[4 * x] = static_cast<uint8_t>(v);
                row[4 * x + 1] = static_cast<uint8_t>(v >> 8);
                row[4 * x + 2] = static_cast<uint8_t>(v >> 16);
            }
        }
    }
    const uint32_t entries = c.colourCount;
    for (uint32_t i = 0; i < entries; ++i) {
        // A grey ramp: 1 bit gives 0 and 255, and with 8 bits each entry equals its index. At 32
        // bits there are no entries and the loop does not run.
        const auto g = static_cast<uint8_t>(entries > 1 ? i * 255 / (entries - 1) : 0);
        c.colours[i][0] = g;
        c.colours[i][1] = g;
        c.colours[i][2] = g;
    }
}

}  // namespace xwdbench
