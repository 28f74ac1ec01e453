// fltSave: the header and colour map bytes, the host call protocol, every failure, the round
// trip through fltLoad, and independent readers of the files written.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "kernel_guard.h"
#include "test_host.h"
#include "test_saver.h"
#include "xwd_builder.h"

namespace testing_xwd {
namespace {

// Adds nothing to KernelGuard; the name only groups the tests. TearDown checks the fault kernel
// once per test, so a loop that calls fkReset between cases has to call expectNothingOutstanding
// itself before the next reset.
class Save : public KernelGuard {};

// Widens the first three bytes to uint32_t before shifting, because a plain uint8_t promotes to
// int and a top byte of 0x80 or more would shift into the sign bit. The caller keeps at + 3 inside
// b, since operator[] does not check.
uint32_t big32(const Bytes& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}
uint16_t big16(const Bytes& b, size_t at) { return static_cast<uint16_t>((b[at] << 8) | b[at + 1]); }

// A source whose rows match the conversion depth; colour i is (red i, green 255 - i, blue i/2).
SaveSource source(int32_t width, int32_t height, int32_t depth) {
    // The generator is seeded from the arguments alone, so the same width, height and depth give
    // the same rows on every run and a failure can be repeated.
    SaveSource s;
    s.width = width;
    s.height = height;
    // A 32-bit conversion is paired with a 24-bit host bitmap; at the lower depths the bitmap has
    // the conversion depth itself.
    s.hostBits = depth == 32 ? 24 : depth;
    std::mt19937 random(static_cast<unsigned>(width * 31 + height * 7 + depth));
    const uint32_t stride = paddedStride(width, depth);
    for (int32_t r = 0; r < height; ++r) {
        std::vector<uint8_t> row(stride, 0);
        for (int32_t x = 0; x < width; ++x) {
            if (depth == 32) {
                // Only blue, green and red are random. The fourth byte keeps the 0 the row was
                // filled with.
                for (int c = 0; c < 3; ++c) row[4 * x + c] = static_cast<uint8_t>(random());
            } else {
                const uint32_t v = random() & ((1u << depth) - 1);
                const uint64_t bit = static_cast<uint64_t>(x) * depth;
                // Packs from the most significant bit. At depth 4, pixel 1 starts at bit 4 and
                // shifts by 8 - 4 - 4 = 0, into the low half of byte 0; at depth 1, pixel 3 shifts
                // by 4. This holds only for depths that divide 8, where no pixel crosses a byte
                // boundary.
                row[bit / 8] |= static_cast<uint8_t>(v << (8 - depth - bit % 8));
            }
        }
        s.rows.push_back(row);
    }
    for (int i = 0; i < 256; ++i) {
        // Entries are stored blue, green, red, while both file formats hold red first. The three
        // channels differ for most indices, so a swapped channel shows up in the comparisons.
        s.colours[i][0] = static_cast<uint8_t>(i / 2);
        s.colours[i][1] = static_cast<uint8_t>(255 - i);
        s.colours[i][2] = static_cast<uint8_t>(i);
    }
    return s;
}

TEST_F(Save, X11HeaderAndColourMap) {
    TempFile file;
    SaveSource s = source(10, 3, 8);
    s.bytesPerLine = 12;
    ASSERT_EQ(saveImage(file.path(), FORMAT_XWD_X11, 8, s).status, STATUS_SUCCESS);
    const Bytes b = file.read();
    // The 25 big-endian words fill bytes 0 to 99. The first is the header size, 101: these 100
    // bytes plus one NUL that ends the window name. Word 12 is the 12 bytes per row, which is 10
    // pixels padded to a multiple of 4.
    const uint32_t words[25] = {101, 7, 2, 8, 10, 3, 0, 1, 8, 1, 16, 8, 12, 3, 0, 0, 0, 0, 256, 256, 10, 3, 0, 0, 0};
    for (int i = 0; i < 25; ++i) EXPECT_EQ(big32(b, 4 * i), words[i]) << "word " << i;
    EXPECT_EQ(b[100], 0);  // the empty window name
    // 101 header bytes, 256 colour entries of 12 bytes and 3 rows of 12 bytes. This is an ASSERT
    // because the memcmp calls below index into b.
    ASSERT_EQ(b.size(), 101u + 256 * 12 + 3 * 12);
    // Colour 5 is red 5, green 250, blue 2. The entry has a 32-bit index, then three 16-bit
    // channels with the byte repeated in both halves, then 7 and 0.
    const uint8_t entry5[12] = {0, 0, 0, 5, 0x05, 0x05, 0xFA, 0xFA, 0x02, 0x02, 7, 0};
    EXPECT_EQ(0, std::memcmp(&b[101 + 5 * 12], entry5, 12));
    EXPECT_EQ(0, std::memcmp(&b[101 + 256 * 12], s.rows[0].data(), 12));
}

TEST_F(Save, X10HeaderAndColourMap) {
    TempFile file;
    SaveSource s = source(10, 3, 8);
    s.bytesPerLine = 12;
    ASSERT_EQ(saveImage(file.path(), FORMAT_XWD_X10, 8, s).status, STATUS_SUCCESS);
    const Bytes b = file.read();
    const uint32_t words[7] = {40, 6, 3, 8, 1, 10, 3};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(big32(b, 4 * i), words[i]);
    // The six 16-bit fields begin after the seven words, at byte 28: window width, height, x, y,
    // border width and colour count. They end at byte 40, where the colour map starts.
    const uint16_t halves[6] = {10, 3, 0, 0, 0, 256};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(big16(b, 28 + 2 * i), halves[i]);
    // 2088 is 40 header bytes plus 256 entries of 8 bytes. An X10 entry has a 16-bit index and no
    // trailing two bytes.
    ASSERT_EQ(b.size(), 2088u + 3 * 12);
    const uint8_t entry5[8] = {0, 5, 0x05, 0x05, 0xFA, 0xFA, 0x02, 0x02};
    EXPECT_EQ(0, std::memcmp(&b[40 + 5 * 8], entry5, 8));
}

TEST_F(Save, ColourEntryBytesAndFullRange) {
    SaveSource s = source(4, 1, 8);
    // Red is full, green is half and blue is zero. Repeating the byte takes 0xFF to 0xFFFF, so a
    // full channel reaches the top of the 16-bit range, where a plain shift would stop at 0xFF00.
    s.colours[5][0] = 0x00, s.colours[5][1] = 0x80, s.colours[5][2] = 0xFF;
    TempFile x11, x10;
    ASSERT_EQ(saveImage(x11.path(), FORMAT_XWD_X11, 8, s).status, STATUS_SUCCESS);
    ASSERT_EQ(saveImage(x10.path(), FORMAT_XWD_X10, 8, s).status, STATUS_SUCCESS);
    const uint8_t e11[12] = {0, 0, 0, 5, 0xFF, 0xFF, 0x80, 0x80, 0, 0, 7, 0};
    const uint8_t e10[8] = {0, 5, 0xFF, 0xFF, 0x80, 0x80, 0, 0};
    // Entry 5 starts at 101 + 5 * 12 = 161 in the X11 file and at 40 + 5 * 8 = 80 in the X10 file.
    EXPECT_EQ(0, std::memcmp(&x11.read()[161], e11, 12));
    EXPECT_EQ(0, std::memcmp(&x10.read()[80], e10, 8));
}

TEST_F(Save, HeaderFieldsByRequestedDepth) {
    // dataOffset is the header plus the colour map. For X11 at 4 bits that is 101 + 16 * 12 = 293,
    // for X10 at 4 bits 40 + 16 * 8 = 168, and an X11 file without colours has its rows at 101.
    struct Case {
        int32_t format, bits;
        uint32_t depthOrPlanes, bitsPerPixel /* X11 */, visualOrType, colours, dataOffset, byteOrder, pad;
    };
    // Colour files say depth 24 in 32-bit pixels, as a 24-bit X server's own dumps do: a depth
    // of 32 makes xwud look for a 32-bit visual, which many servers do not have.
    const Case cases[] = {
        {FORMAT_XWD_X11, 1, 1, 1, 1, 2, 125, 1, 8},       {FORMAT_XWD_X11, 4, 4, 4, 3, 16, 293, 1, 8},
        {FORMAT_XWD_X11, 8, 8, 8, 3, 256, 3173, 1, 8},    {FORMAT_XWD_X11, 16, 24, 32, 4, 0, 101, 0, 32},
        {FORMAT_XWD_X11, 24, 24, 32, 4, 0, 101, 0, 32},   {FORMAT_XWD_X11, 32, 24, 32, 4, 0, 101, 0, 32},
        {FORMAT_XWD_X10, 1, 1, 0, 1, 2, 56, 0, 0},        {FORMAT_XWD_X10, 4, 4, 0, 3, 16, 168, 0, 0},
        {FORMAT_XWD_X10, 8, 8, 0, 3, 256, 2088, 0, 0},    {FORMAT_XWD_X10, 16, 8, 0, 3, 256, 2088, 0, 0},
        {FORMAT_XWD_X10, 24, 8, 0, 3, 256, 2088, 0, 0},   {FORMAT_XWD_X10, 32, 8, 0, 3, 256, 2088, 0, 0},
    };
    for (const auto& c : cases) {
        const bool x11 = c.format == FORMAT_XWD_X11;
        // The depth the module must ask the host to convert to. Requests up to 8 are kept; larger
        // ones become 32 for X11 and fall back to 8 with a palette for X10.
        const int32_t depth = c.bits <= 8 ? c.bits : x11 ? 32 : 8;
        const SaveSource s = source(7, 2, depth);
        TempFile file;
        const SaveRun run = saveImage(file.path(), c.format, c.bits, s);
        ASSERT_EQ(run.status, STATUS_SUCCESS);
        EXPECT_EQ(run.convertDepth, depth);
        const Bytes b = file.read();
        EXPECT_EQ(b.size(), c.dataOffset + 2 * paddedStride(7, depth)) << c.bits;
        if (x11) {
            EXPECT_EQ(big32(b, 12), c.depthOrPlanes);
            EXPECT_EQ(big32(b, 44), c.bitsPerPixel);
            EXPECT_EQ(big32(b, 52), c.visualOrType);
            EXPECT_EQ(big32(b, 76), c.colours);
            EXPECT_EQ(big32(b, 72), c.colours);
            EXPECT_EQ(big32(b, 28), c.byteOrder);
            EXPECT_EQ(big32(b, 40), c.pad);
            // Seven 32-bit pixels take 28 bytes with no padding. At lower depths the row is padded
            // to 4 bytes, so 7 pixels at 8 bits take 8.
            EXPECT_EQ(big32(b, 48), depth == 32 ? 28u : paddedStride(7, depth));
            const bool direct = depth == 32;
            // The masks fit the byte order 0 checked above: with the least significant byte first,
            // a row's blue, green, red, 0 reads as a word with red in 0xFF0000 and blue in 0xFF.
            EXPECT_EQ(big32(b, 56), direct ? 0xFF0000u : 0u);
            EXPECT_EQ(big32(b, 60), direct ? 0xFF00u : 0u);
            EXPECT_EQ(big32(b, 64), direct ? 0xFFu : 0u);
            EXPECT_EQ(big32(b, 68), direct ? 8u : 0u);
        } else {
            EXPECT_EQ(big32(b, 12), c.depthOrPlanes);
            EXPECT_EQ(big32(b, 8), c.visualOrType);
            EXPECT_EQ(big16(b, 38), c.colours);
        }
    }
}

TEST_F(Save, BitmapPadFollowsTheWidth) {
    // For palette files the pad is the largest of 8, 16 and 32 that fits the width's factors of
    // two: odd widths give 8, widths that divide by 2 but not by 4 give 16, and multiples of 4
    // give 32. A 32-bit file has pad 32 even at width 7, as the table of depths above shows.
    const std::pair<int32_t, uint32_t> cases[] = {{1, 8}, {2, 16}, {3, 8}, {4, 32}, {5, 8}, {640, 32}, {641, 8}};
    for (const auto& [width, pad] : cases) {
        TempFile file;
        ASSERT_EQ(saveImage(file.path(), FORMAT_XWD_X11, 8, source(width, 1, 8)).status, STATUS_SUCCESS);
        EXPECT_EQ(big32(file.read(), 40), pad) << width;
    }
}

TEST_F(Save, X10WindowWidthKeepsTheLow16Bits) {
    SaveSource s = source(1, 0, 1);
    // With height 0 no row is needed, so the width can be raised afterwards without building a
    // 70000-pixel row.
    s.width = 70000;
    TempFile file;
    ASSERT_EQ(saveImage(file.path(), FORMAT_XWD_X10, 1, s).status, STATUS_SUCCESS);
    const Bytes b = file.read();
    EXPECT_EQ(big32(b, 20), 70000u);
    // The image width has a 32-bit field and keeps 70000, while the window width has 16 bits:
    // 70000 - 65536 = 4464.
    EXPECT_EQ(big16(b, 28), 4464u);
}

TEST_F(Save, RowOrderAndArguments) {
    for (const int32_t order : {2, 0, 1}) {
        SaveSource s = source(5, 3, 8);
        s.rowOrder = order;
        TempFile file;
        // The last option makes the host clear SAVE_FLAG_CONVERTED during convert. The rows must
        // still see 0x1001, so the module has to set the flag again before it asks for the first
        // row.
        const SaveRun run = saveImage(file.path(), FORMAT_XWD_X10, 8, s, {1, nullptr, true});
        ASSERT_EQ(run.status, STATUS_SUCCESS);
        const std::vector<std::string> expected =
            order == 2 ? std::vector<std::string>{"convert", "row 2", "row 1", "row 0", "release"}
                       : std::vector<std::string>{"convert", "row 0", "row 1", "row 2", "release"};
        EXPECT_EQ(run.calls, expected);
        for (int32_t n : run.rowCountArgs) EXPECT_EQ(n, 1);
        for (uint32_t flags : run.flagsSeen) EXPECT_EQ(flags, 0x1001u);  // set again after convert
        // The file must already be closed when release is called.
        EXPECT_EQ(run.openFilesAtRelease, 0);
        const Bytes b = file.read();
        for (int i = 0; i < 3; ++i) {
            // Row order 2 asks for the last row first and the file holds the rows as they were
            // delivered, so file row 0 is source row 2. Five pixels at 8 bits are padded to 8
            // bytes, hence the step of 8.
            const int32_t row = order == 2 ? 2 - i : i;
            EXPECT_EQ(0, std::memcmp(&b[2088 + 8 * i], s.rows[row].data(), 8));
        }
    }
}

TEST_F(Save, Failures) {
    struct Case {
        const char* what;
        int32_t format, requested, hostBits, height;
        SaveOptions options;
        void (*fault)();
        int32_t status;
        std::vector<std::string> calls;
        long fileSize;  // -1: no file
    };
    // The sizes show how far a save got: 0 after creation, 101 after the header, 3173 after the
    // X11 colour map, then 8 per row. A short write leaves one byte less than asked. Write 1 is
    // the header, write 2 the colour map and write 3 the first row, so a fault at write 3 ends at
    // 3173 + 7.
    const Case cases[] = {
        {"host bits 2", FORMAT_XWD_X11, 8, 2, 2, {}, nullptr, STATUS_BAD_BITS_PER_PIXEL, {}, -1},
        {"format 134", 134, 8, 8, 2, {}, nullptr, STATUS_SUCCESS, {"release"}, -1},
        {"convert fails", FORMAT_XWD_X11, 8, 8, 2, {0}, nullptr, 0, {"convert", "release"}, -1},
        {"convert fails negative", FORMAT_XWD_X11, 8, 8, 2, {-4}, nullptr, -4, {"convert", "release"}, -1},
        {"cannot create", FORMAT_XWD_X11, 8, 8, 2, {}, [] { fkFailOpenAt(1); }, STATUS_CREATE_FAILED,
         {"convert", "release"}, -1},
        // A depth that cannot be written: nothing converted, no file created.
        {"requested 2", FORMAT_XWD_X11, 2, 8, 2, {}, nullptr, STATUS_BAD_BITS_PER_PIXEL, {"release"}, -1},
        {"requested 12", FORMAT_XWD_X11, 12, 8, 2, {}, nullptr, STATUS_BAD_BITS_PER_PIXEL, {"release"}, -1},
        {"requested 0", FORMAT_XWD_X10, 0, 8, 2, {}, nullptr, STATUS_BAD_BITS_PER_PIXEL, {"release"}, -1},
        {"second row refused", FORMAT_XWD_X11, 8, 8, 3, {1, [](int32_t r) { return r == 1 ? 0 : 1; }}, nullptr, 0,
         {"convert", "row 0", "row 1", "release"}, 3173 + 8},
        {"second row ends early", FORMAT_XWD_X11, 8, 8, 3, {1, [](int32_t r) { return r == 1 ? 2 : 1; }}, nullptr,
         STATUS_SUCCESS, {"convert", "row 0", "row 1", "release"}, 3173 + 8},
        {"short row write", FORMAT_XWD_X11, 8, 8, 3, {}, [] { fkShortWriteAt(3); }, STATUS_WRITE_FAILED,
         {"convert", "row 0", "release"}, 3173 + 7},
        {"short header write", FORMAT_XWD_X11, 8, 8, 3, {}, [] { fkShortWriteAt(1); }, STATUS_WRITE_FAILED,
         {"convert", "release"}, 100},
        {"short colour map write", FORMAT_XWD_X10, 8, 8, 3, {}, [] { fkShortWriteAt(2); }, STATUS_WRITE_FAILED,
         {"convert", "release"}, 40 + 2047},
        {"no memory for the header", FORMAT_XWD_X11, 8, 8, 3, {}, [] { fkFailAllocAt(1); }, STATUS_NO_MEMORY,
         {"convert", "release"}, 0},
        {"no memory for an entry", FORMAT_XWD_X11, 8, 8, 3, {}, [] { fkFailAllocAt(7); }, STATUS_NO_MEMORY,
         {"convert", "release"}, 101},
        {"height 0", FORMAT_XWD_X11, 8, 8, 0, {}, nullptr, STATUS_SUCCESS, {"convert", "release"}, 3173},
        {"negative height", FORMAT_XWD_X11, 8, 8, -5, {}, nullptr, STATUS_SUCCESS, {"convert", "release"}, 3173},
    };
    for (const auto& c : cases) {
        SaveSource s = source(5, c.height > 0 ? c.height : 0, 8);
        s.height = c.height;
        s.hostBits = c.hostBits;
        TempFile file;
        // The reset comes before the fault is armed, so the call numbers in the table count from
        // the start of this save.
        fkReset();
        if (c.fault) c.fault();
        const SaveRun run = saveImage(file.path(), c.format, c.requested, s, c.options);
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.calls, c.calls) << c.what;
        // Unsupported host bits end the save before any host call, release included, and
        // openFilesAtRelease then keeps its initial -1.
        if (!run.calls.empty()) {
            EXPECT_EQ(run.openFilesAtRelease, 0) << c.what;
        }
        // The converted flag is set even for saves that fail later. Only the check of the host's
        // bit depth comes before it and leaves the flags at 0x1.
        EXPECT_EQ(run.flagsAfter, c.hostBits == 2 ? 0x1u : 0x1001u) << c.what;
        // Nothing was converted for this format, so release must be handed null image, row buffer
        // and colour pointers.
        if (c.format == 134) {
            EXPECT_TRUE(run.releaseSawNulls);
        }
        const Bytes written = file.read();
        // A missing file and an empty one both read as no bytes, so existence is tested
        // separately. That tells -1, never created, from 0, created but without a header.
        const bool exists = std::ifstream(file.path()).good();
        EXPECT_EQ(exists ? static_cast<long>(written.size()) : -1, c.fileSize) << c.what;
        expectNothingOutstanding();
    }
}

TEST_F(Save, RefusedDepthLeavesAnExistingFileAlone) {
    const Bytes before = {'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'};
    for (const auto& [format, requested] : {std::pair{FORMAT_XWD_X11, 2}, std::pair{FORMAT_XWD_X11, 12},
                                            std::pair{FORMAT_XWD_X10, 0}, std::pair{FORMAT_XWD_X10, -8}}) {
        TempFile file(before);
        fkReset();
        const SaveRun run = saveImage(file.path(), format, requested, source(5, 2, 8));
        EXPECT_EQ(run.status, STATUS_BAD_BITS_PER_PIXEL) << requested;
        EXPECT_EQ(run.calls, (std::vector<std::string>{"release"})) << requested;
        EXPECT_TRUE(run.releaseSawNulls) << requested;
        // Contents alone would not reveal an open that changed nothing, so the count of opens must
        // be zero as well.
        EXPECT_EQ(fkCallCount(FK_OPEN), 0u) << requested;
        EXPECT_EQ(file.read(), before) << requested;
        expectNothingOutstanding();
    }
}

TEST_F(Save, NegativeRowLengthWritesNothing) {
    SaveSource s = source(5, 2, 8);
    s.bytesPerLine = -1;  // a host that breaks its contract
    TempFile file;
    const SaveRun run = saveImage(file.path(), FORMAT_XWD_X11, 8, s);
    // The length is refused only when row 0 is written: the row has been fetched by then, and
    // header and colour map are already in the file.
    EXPECT_EQ(run.status, STATUS_WRITE_FAILED);
    EXPECT_EQ(run.calls, (std::vector<std::string>{"convert", "row 0", "release"}));
    EXPECT_EQ(file.read().size(), 3173u);  // header and colour map only
}

TEST_F(Save, RoundTripThroughTheLoader) {
    for (const int32_t format : {FORMAT_XWD_X11, FORMAT_XWD_X10}) {
        for (const int32_t bits : {1, 4, 8, 24}) {
            const int32_t depth = bits <= 8 ? bits : format == FORMAT_XWD_X11 ? 32 : 8;
            // 1 x 1 and 7 x 3 are small sizes with padded or partly filled rows. At 113 pixels and
            // 4 bits a row has 57 bytes of pixels in a stride of 60.
            for (const auto& [w, h] : {std::pair{113, 157}, std::pair{1, 1}, std::pair{7, 3}}) {
                const SaveSource s = source(w, h, depth);
                TempFile file;
                ASSERT_EQ(saveImage(file.path(), format, bits, s).status, STATUS_SUCCESS);
                const Loaded back = load(file.path());
                ASSERT_EQ(back.status, STATUS_SUCCESS);
                ASSERT_EQ(back.info.bitsPerPixel, depth);
                ASSERT_EQ(back.rows.size(), static_cast<size_t>(h));
                for (int32_t r = 0; r < h; ++r) {
                    // The loader's rows are captured without padding, so the source row is cut to
                    // the same length before the comparison.
                    const uint32_t n = depth == 32 ? 4u * w : rowBytes(w, depth);
                    std::vector<uint8_t> want(s.rows[r].begin(), s.rows[r].begin() + n);
                    // The fourth byte of a 32-bit pixel is copied from the loaded row, which
                    // leaves it out of the comparison.
                    if (depth == 32)
                        for (int32_t x = 0; x < w; ++x) want[4 * x + 3] = back.rows[r][4 * x + 3];
                    ASSERT_EQ(back.rows[r], want) << format << " " << bits << " row " << r;
                }
                if (depth <= 8) {
                    ASSERT_EQ(back.paletteCount, 1 << depth);
                    for (int i = 0; i < (1 << depth); ++i)
                        for (int c = 0; c < 3; ++c) ASSERT_EQ(back.palette[4 * i + c], s.colours[i][c]);
                }
            }
        }
    }
}

}  // namespace
}  // namespace testing_xwd
