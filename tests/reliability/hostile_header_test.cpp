// Hostile files through fltInfo and fltLoad: one table row per header, each with the status
// that the module's rules call for and the number of rows delivered before it; then files cut
// at every byte of the header and colour map. Every case runs on a clean fault kernel with a
// memory budget of 64 MiB (so that a size the file claims fails through krnAlloc) and ends
// with nothing outstanding. Every delivered row is copied for its announced length, so under
// ASan a row shorter than it is announced fails the case.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel_guard.h"
#include "test_host.h"
#include "xwd_builder.h"

namespace testing_xwd {
namespace {

constexpr int64_t BUDGET = int64_t{64} << 20;
constexpr size_t MAX_DATA = 1 << 16;

class Reliability : public KernelGuard {
protected:
    void SetUp() override {
        KernelGuard::SetUp();
        fkSetMemoryBudget(BUDGET);
    }

    // A file cut at every byte before its image data: the signature words, the fixed header,
    // the window name and each colour entry. fltInfo fails only while the fixed header is
    // incomplete; fltLoad always fails with STATUS_READ_FAILED and delivers nothing.
    static void expectEveryCutFails(const Bytes& whole, size_t dataStart, size_t fixedHeader);
};

// Image data bytes 0, 1, 2, ...; `dataBytes` npos: a whole image by the header's own numbers
// (at most MAX_DATA bytes).
constexpr size_t WHOLE = static_cast<size_t>(-1);

void appendData(Bytes& out, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(i * 7 + 1));
}

size_t clampData(uint64_t n) { return n < MAX_DATA ? static_cast<size_t>(n) : MAX_DATA; }

Bytes x11File(const X11Fields& f, size_t dataBytes = WHOLE) {
    Bytes out = x11Header(f);
    if (f.ncolors <= 4096) {
        const Bytes map = x11ColourMap(greyRamp(f.ncolors));
        out.insert(out.end(), map.begin(), map.end());
    }
    const uint64_t planes = f.pixmap_format == 1 ? f.pixmap_depth : 1;
    appendData(out, dataBytes != WHOLE
                        ? dataBytes
                        : clampData(uint64_t{f.bytes_per_line} * f.pixmap_height * planes));
    return out;
}

Bytes x10File(const X10Fields& f, size_t dataBytes = WHOLE) {
    Bytes out = x10Header(f);
    if (f.window_ncolors > 0) {
        const Bytes map = x10ColourMap(greyRamp(static_cast<uint32_t>(f.window_ncolors)));
        out.insert(out.end(), map.begin(), map.end());
    }
    const uint64_t w = f.pixmap_width, h = f.pixmap_height, p = f.display_planes;
    const uint64_t bytes =
        f.pixmap_format == 1 ? ((w * p + 31) / 32) * 4 * h : ((w + 31) / 32) * 4 * h * p;
    appendData(out, dataBytes != WHOLE ? dataBytes : clampData(bytes));
    return out;
}

struct HostileCase {
    std::string name;
    Bytes file;
    int32_t status;
    size_t rows;
    int32_t infoStatus = STATUS_SUCCESS;  // the probe tests the signature alone
};

std::ostream& operator<<(std::ostream& os, const HostileCase& c) { return os << c.name; }

using X11Edit = std::function<void(X11Fields&)>;
using X10Edit = std::function<void(X10Fields&)>;

// The default X11 file: ZPixmap, depth 8, 4 x 2, bytes_per_line 4, PseudoColor, no colours.
HostileCase x11(std::string name, const X11Edit& edit, int32_t status, size_t rows,
                size_t dataBytes = WHOLE) {
    X11Fields f;
    edit(f);
    return {std::move(name), x11File(f, dataBytes), status, rows};
}

// The default X10 file: ZFormat, 8 planes, display_type 3, 4 x 2, no colours.
HostileCase x10(std::string name, const X10Edit& edit, int32_t status, size_t rows,
                size_t dataBytes = WHOLE) {
    X10Fields f;
    edit(f);
    return {std::move(name), x10File(f, dataBytes), status, rows};
}

void trueColour24(X11Fields& f) {
    f.pixmap_depth = 24;
    f.bits_per_pixel = 32;
    f.bytes_per_line = 16;
    f.visual_class = 4;
    f.red_mask = 0xFF0000;
    f.green_mask = 0xFF00;
    f.blue_mask = 0xFF;
}

void xyPixmap(X11Fields& f, uint32_t depth) {
    f.pixmap_format = 1;
    f.pixmap_depth = depth;
    f.bytes_per_line = 2;
}

constexpr int32_t OK = STATUS_SUCCESS;
constexpr int32_t BAD = STATUS_BAD_FORMAT;
constexpr int32_t SHORT = STATUS_READ_FAILED;
constexpr int32_t NOMEM = STATUS_NO_MEMORY;

// clang-format off
std::vector<HostileCase> hostileCases() {
    return {
        x11("baseline", [](X11Fields&) {}, OK, 2),
        // Width and height.
        x11("width_zero", [](X11Fields& f) { f.pixmap_width = 0; }, BAD, 0),
        x11("height_zero", [](X11Fields& f) { f.pixmap_height = 0; }, BAD, 0),
        x11("width_huge", [](X11Fields& f) { f.pixmap_width = 0xFFFFFFFFu; }, BAD, 0),
        // Lines of more than 64 KiB are taken only when the file holds the first of them: these
        // files of a few bytes read short before any line buffer is asked for.
        x11("width_huge_with_its_line", [](X11Fields& f) {
            f.pixmap_width = 0x7FFFFFFFu;
            f.bytes_per_line = 0x7FFFFFFFu;
        }, SHORT, 0, 8),
        x11("height_huge_file_of_two_rows", [](X11Fields& f) { f.pixmap_height = 0xFFFFFFFFu; },
            SHORT, 2, 8),
        x11("height_huge_xy_planes_past_4g", [](X11Fields& f) {
            xyPixmap(f, 32);
            f.pixmap_height = 0x10000000u;
            f.red_mask = 0xFF0000, f.green_mask = 0xFF00, f.blue_mask = 0xFF;
        }, BAD, 0, 64),
        // width x bits_per_pixel past 2^32: a 32-bit product would wrap to 0.
        x11("width_x_bpp_wraps_depth8", [](X11Fields& f) { f.pixmap_width = 0x20000000u; },
            BAD, 0, 8),
        x11("width_x_bpp_wraps_bpp32", [](X11Fields& f) {
            trueColour24(f);
            f.pixmap_width = 0x40000000u;
        }, BAD, 0, 32),
        x11("width_x_bpp_wraps_bpp4", [](X11Fields& f) {
            f.pixmap_depth = 4, f.bits_per_pixel = 4, f.pixmap_width = 0x80000000u;
        }, BAD, 0, 8),
        // width x planes + 31 past 2^32: the 32-bit line length would wrap to 0.
        x10("x10_width_x_planes_wraps", [](X10Fields& f) { f.pixmap_width = 0x20000000u; },
            BAD, 0, 8),
        x10("x10_width_x_planes_one_below_the_wrap", [](X10Fields& f) {
            f.pixmap_width = 0x1FFFFFFCu;  // 0xFFFFFFE0 bits: lines of 0x1FFFFFFC bytes
        }, SHORT, 0, 8),
        // bytes_per_line.
        x11("bpl_zero", [](X11Fields& f) { f.bytes_per_line = 0; }, BAD, 0, 8),
        x11("bpl_short_of_the_row", [](X11Fields& f) { f.bytes_per_line = 3; }, BAD, 0, 8),
        x11("bpl_short_of_a_bitmap_row", [](X11Fields& f) {
            f.pixmap_format = 0, f.pixmap_depth = 1, f.bits_per_pixel = 1, f.pixmap_width = 33;
            f.bytes_per_line = 4;
        }, BAD, 0, 16),
        x11("bpl_short_of_an_xy_plane_row", [](X11Fields& f) {
            xyPixmap(f, 2);
            f.pixmap_width = 17;
        }, BAD, 0, 16),
        x11("bpl_huge", [](X11Fields& f) { f.bytes_per_line = 0xFFFFFF00u; }, SHORT, 0, 8),
        x11("bpl_huge_xy_planes", [](X11Fields& f) {
            xyPixmap(f, 8);
            f.bytes_per_line = 0x01000000u;  // 16 MiB for each of 8 planes, in a file of 64 bytes
        }, SHORT, 0, 64),
        // A line that the file holds but the kernel's budget does not.
        x11("bpl_beyond_the_budget_in_a_file_that_holds_it", [](X11Fields& f) {
            f.pixmap_height = 1;
            f.bytes_per_line = 0x05000000u;  // 80 MiB, above the 64 MiB budget
        }, NOMEM, 0, 0x05000000u),
        // header_size: the colour map and image data start far beyond the file.
        x11("header_size_near_4g", [](X11Fields& f) { f.header_size = 0xFFFFFFF0u; }, SHORT, 0),
        // The image data would start past 4 GiB, where no 32-bit offset reaches: refused
        // before the colour map is read.
        x11("header_size_4g_minus_1_with_colours", [](X11Fields& f) {
            f.header_size = 0xFFFFFFFFu, f.ncolors = 2;
        }, BAD, 0),
        [] {
            HostileCase c = x11("header_size_99", [](X11Fields& f) { f.header_size = 99; }, BAD, 0);
            c.infoStatus = BAD;
            return c;
        }(),
        x10("x10_header_size_near_4g", [](X10Fields& f) { f.header_size = 0xFFFFFFF0u; }, SHORT, 0),
        // Colour counts.
        x11("ncolors_256", [](X11Fields& f) { f.ncolors = 256; }, OK, 2),
        x11("ncolors_257", [](X11Fields& f) { f.ncolors = 257; }, BAD, 0),
        x11("ncolors_ffffffff", [](X11Fields& f) { f.ncolors = 0xFFFFFFFFu; }, BAD, 0),
        x11("ncolors_4096_depth24", [](X11Fields& f) { trueColour24(f), f.ncolors = 4096; }, OK, 2),
        x11("ncolors_4097_depth24", [](X11Fields& f) { trueColour24(f), f.ncolors = 4097; },
            BAD, 0),
        x10("x10_ncolors_minus_1", [](X10Fields& f) { f.window_ncolors = -1; }, NOMEM, 0),
        x10("x10_ncolors_minus_32768", [](X10Fields& f) { f.window_ncolors = INT16_MIN; },
            NOMEM, 0),
        x10("x10_ncolors_257", [](X10Fields& f) { f.window_ncolors = 257; }, BAD, 0),
        // X10 display_planes, sizes and formats.
        x10("x10_planes_0", [](X10Fields& f) { f.display_planes = 0; }, BAD, 0),
        x10("x10_planes_minus_1", [](X10Fields& f) { f.display_planes = 0xFFFFFFFFu; }, BAD, 0),
        x10("x10_planes_9", [](X10Fields& f) { f.display_planes = 9; }, BAD, 0),
        x10("x10_width_zero", [](X10Fields& f) { f.pixmap_width = 0; }, BAD, 0),
        x10("x10_width_negative", [](X10Fields& f) { f.pixmap_width = 0x80000000u; }, BAD, 0),
        x10("x10_height_zero", [](X10Fields& f) { f.pixmap_height = 0; }, BAD, 0),
        x10("x10_height_huge_file_of_two_rows", [](X10Fields& f) { f.pixmap_height = 0x7FFFFFFFu; },
            SHORT, 2, 8),
        x10("x10_xy_planes_past_4g", [](X10Fields& f) {
            f.pixmap_format = 0, f.pixmap_height = 0x7FFFFFFFu;
        }, BAD, 0, 64),
        x10("x10_format_2", [](X10Fields& f) { f.pixmap_format = 2; }, BAD, 0),
        x10("x10_no_palette_for_display_type_4", [](X10Fields& f) { f.display_type = 4; }, BAD, 0),
        // pixmap_depth.
        x11("depth_0", [](X11Fields& f) { f.pixmap_depth = 0; }, BAD, 0),
        x11("depth_33", [](X11Fields& f) { f.pixmap_depth = 33; }, BAD, 0),
        x11("depth_ffffffff", [](X11Fields& f) { f.pixmap_depth = 0xFFFFFFFFu; }, BAD, 0),
        x11("depth_above_bpp", [](X11Fields& f) { f.pixmap_depth = 16; }, BAD, 0),
        x11("xy_depth_0", [](X11Fields& f) { xyPixmap(f, 0); }, BAD, 0),
        x11("xy_depth_33", [](X11Fields& f) { xyPixmap(f, 33); }, BAD, 0),
        x11("xy_depth_ffffffff", [](X11Fields& f) { xyPixmap(f, 0xFFFFFFFFu); }, BAD, 0, 64),
        x11("xybitmap_depth_8", [](X11Fields& f) { f.pixmap_format = 0; }, BAD, 0),
        x11("format_3", [](X11Fields& f) { f.pixmap_format = 3; }, BAD, 0),
        // bits_per_pixel.
        x11("bpp_0", [](X11Fields& f) { f.bits_per_pixel = 0; }, BAD, 0),
        x11("bpp_2", [](X11Fields& f) { f.bits_per_pixel = 2; }, BAD, 0),
        x11("bpp_7", [](X11Fields& f) { f.bits_per_pixel = 7; }, BAD, 0),
        x11("bpp_64", [](X11Fields& f) { f.bits_per_pixel = 64, f.bytes_per_line = 32; }, BAD, 0),
        // bitmap_unit: refused wherever bytes would have to be reordered in units.
        x11("unit_0_msb_bytes", [](X11Fields& f) { f.bitmap_unit = 0; }, BAD, 0),
        x11("unit_24_msb_bytes", [](X11Fields& f) { f.bitmap_unit = 24; }, BAD, 0),
        x11("unit_64_msb_bytes", [](X11Fields& f) { f.bitmap_unit = 64; }, BAD, 0),
        x11("unit_0_lsb_bytes_msb_bits",
            [](X11Fields& f) { f.byte_order = 0, f.bitmap_unit = 0; }, BAD, 0),
        x11("unit_24_lsb_bytes_msb_bits",
            [](X11Fields& f) { f.byte_order = 0, f.bitmap_unit = 24; }, BAD, 0),
        x11("unit_64_lsb_bytes_msb_bits",
            [](X11Fields& f) { f.byte_order = 0, f.bitmap_unit = 64; }, BAD, 0),
        x11("unit_24_lsb_bytes_lsb_bits", [](X11Fields& f) {
            f.byte_order = 0, f.bitmap_bit_order = 0, f.bitmap_unit = 24;
        }, OK, 2),
        x11("unit_32_line_shorter_than_a_unit", [](X11Fields& f) {
            f.pixmap_format = 0, f.pixmap_depth = 1, f.bits_per_pixel = 1, f.pixmap_width = 8;
            f.byte_order = 0, f.bitmap_unit = 32, f.bitmap_pad = 8, f.bytes_per_line = 1;
        }, OK, 2),
        x11("unit_32_pad_8_partial_last_unit", [](X11Fields& f) {
            f.pixmap_format = 0, f.pixmap_depth = 1, f.bits_per_pixel = 1, f.pixmap_width = 40;
            f.byte_order = 0, f.bitmap_unit = 32, f.bitmap_pad = 8, f.bytes_per_line = 5;
        }, OK, 2),
        // bitmap_pad.
        x11("pad_0", [](X11Fields& f) { f.bitmap_pad = 0; }, BAD, 0),
        x11("pad_24", [](X11Fields& f) { f.bitmap_pad = 24; }, BAD, 0),
        // Masks.
        x11("masks_0_depth24", [](X11Fields& f) {
            trueColour24(f);
            f.red_mask = f.green_mask = f.blue_mask = 0;
        }, OK, 2),
        x11("masks_not_contiguous_depth24",
            [](X11Fields& f) { trueColour24(f), f.red_mask = 0xF0F000; }, BAD, 0),
        x11("masks_not_contiguous_xy_depth24", [](X11Fields& f) {
            xyPixmap(f, 24);
            f.visual_class = 4, f.red_mask = 0x00F00F, f.green_mask = 0xFF00, f.blue_mask = 0xFF;
        }, BAD, 0),
        x11("masks_not_contiguous_truecolor_depth8", [](X11Fields& f) {
            f.visual_class = 4, f.red_mask = 0x81, f.green_mask = 0x0C, f.blue_mask = 0x30;
        }, BAD, 0),
        x11("masks_not_contiguous_pseudocolor_ignored", [](X11Fields& f) { f.red_mask = 0x81; },
            OK, 2),
        x11("masks_all_ones_depth32", [](X11Fields& f) {
            trueColour24(f);
            f.pixmap_depth = 32, f.red_mask = 0xFFFFFFFFu, f.green_mask = 0, f.blue_mask = 0;
        }, OK, 2),
        x11("masks_wide_directcolor_with_colours", [](X11Fields& f) {
            trueColour24(f);
            f.visual_class = 5, f.ncolors = 16;
            f.red_mask = 0xFFFF0000u, f.green_mask = 0xFF00, f.blue_mask = 0xFF;
            f.pixmap_depth = 32;
        }, OK, 2),
        // Image data cut short: mid-row, and mid-plane of an XY image.
        x11("cut_mid_row_1", [](X11Fields&) {}, SHORT, 1, 6),
        x11("cut_at_row_1", [](X11Fields&) {}, SHORT, 1, 4),
        x11("cut_mid_row_0_depth24", trueColour24, SHORT, 0, 15),
        x11("cut_mid_plane_0", [](X11Fields& f) { xyPixmap(f, 2); }, SHORT, 0, 3),
        x11("cut_mid_last_plane_row_1", [](X11Fields& f) { xyPixmap(f, 2); }, SHORT, 1, 7),
        x11("cut_mid_plane_depth24_xy", [](X11Fields& f) {
            xyPixmap(f, 24);
            f.visual_class = 4, f.red_mask = 0xFF0000, f.green_mask = 0xFF00, f.blue_mask = 0xFF;
        }, SHORT, 0, 47),
        x10("x10_cut_mid_row_1", [](X10Fields&) {}, SHORT, 1, 5),
        x10("x10_cut_mid_plane", [](X10Fields& f) { f.pixmap_format = 0, f.display_planes = 2; },
            SHORT, 0, 6),
    };
}
// clang-format on

class HostileHeader : public Reliability, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileHeader, LoadsWithItsStatus) {
    const HostileCase& c = GetParam();
    TempFile file(c.file);
    const Loaded image = load(file.path());
    EXPECT_EQ(image.infoStatus, c.infoStatus);
    EXPECT_EQ(image.status, c.status);
    EXPECT_EQ(image.rows.size(), c.rows);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileHeader, ::testing::ValuesIn(hostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return info.param.name;
                         });

void Reliability::expectEveryCutFails(const Bytes& whole, size_t dataStart, size_t fixedHeader) {
    for (size_t length = 0; length < dataStart; ++length) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        TempFile file(Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
        const Loaded image = load(file.path());
        EXPECT_EQ(image.infoStatus, length < fixedHeader ? STATUS_READ_FAILED : STATUS_SUCCESS);
        EXPECT_EQ(image.status, STATUS_READ_FAILED);
        EXPECT_TRUE(image.rows.empty());
        expectNothingOutstanding();
    }
}

TEST_F(Reliability, CutInX11HeaderOrColourMap) {
    X11Fields f;
    f.header_size = 110;  // ten bytes of window name
    f.ncolors = 3;
    expectEveryCutFails(x11File(f), 110 + 3 * 12, 100);
    X11Fields xy;
    xyPixmap(xy, 2);
    xy.ncolors = 2;
    expectEveryCutFails(x11File(xy), 101 + 2 * 12, 100);
}

TEST_F(Reliability, CutInX10HeaderOrColourMap) {
    X10Fields f;
    f.header_size = 44;
    f.window_ncolors = 3;
    expectEveryCutFails(x10File(f), 44 + 3 * 8, 40);
}

}  // namespace
}  // namespace testing_xwd
