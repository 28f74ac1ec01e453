// Signature test, header validation and the byte-order conversions.
#include <cstring>

#include "kernel_guard.h"
#include "xwd/header.h"
#include "xwd_builder.h"

namespace testing_xwd {
namespace {

using xwd::Generation;

// Tests the steps that turn the first bytes of a file into a checked header: the signature test,
// the reading with its byte-order conversion, and the field rules. readHeaderOf joins the last two
// and applies the rules only if the reading succeeded. Each row of the rule tables changes a
// default set of fields and expects both a status and the rule behind it. The conversions are also
// called directly on raw records, once with memory and once without.
class Header : public KernelGuard {};

TEST_F(Header, SignatureTellsTheGeneration) {
    // The eight bytes are two big-endian numbers, the header size and the version. Version 7 needs
    // a size of at least 100 (0x64) and version 6 at least 40 (0x28). The row with 0xFFFFFFFF
    // needs an unsigned comparison, since as a signed number it would be -1 and too small.
    struct Case {
        uint8_t bytes[8];
        Generation expected;
    } cases[] = {
        {{0, 0, 0, 0x64, 0, 0, 0, 7}, Generation::X11},
        {{0, 0, 0, 0x28, 0, 0, 0, 6}, Generation::X10},
        {{0, 0, 0, 0x64, 0, 0, 0, 6}, Generation::X10},  // 100 is at least 40
        {{0, 0, 0, 0x27, 0, 0, 0, 6}, Generation::None},
        {{0, 0, 1, 0x00, 0, 0, 0, 7}, Generation::X11},  // header_size 256
        {{0, 0, 1, 0x64, 0, 0, 0, 7}, Generation::X11},  // header_size 356
        {{0, 0, 0, 0x63, 0, 0, 0, 7}, Generation::None},  // 99 is too small for X11
        {{0, 0, 0, 0x64, 0, 0, 1, 7}, Generation::None},  // version must match exactly
        {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 7}, Generation::X11},
    };
    for (const auto& c : cases) EXPECT_EQ(xwd::checkSignature(c.bytes), c.expected);
}

using R = xwd::Refusal;

// What reading a header gives: the status, and the rule that refused the fields (None when
// they pass or the header could not be read).
struct Checked {
    int32_t status;
    R reason;
};

// Reads and converts the header, then applies the field rules of its generation.
Checked readHeaderOf(const Bytes& file, uint32_t size) {
    TempFile temp(file);
    const int32_t handle = krnOpen(temp.c_str(), KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION);
    // Large enough for the 100 bytes of an X11 header; an X10 header fills only the first 40.
    uint8_t buffer[100];
    const int32_t status = xwd::readHeader(buffer, size, handle);
    // Closing before the status is looked at keeps the early return below from leaving the handle
    // open.
    krnClose(handle);
    if (status != STATUS_SUCCESS) return {status, R::None};
    // The size alone picks the generation, and anything but 100 would be taken as X10. A size such
    // as 64 does not get this far, because readHeader refuses it.
    const R reason = size == 100 ? xwd::validateX11Header(xwd::x11HeaderFrom(buffer))
                                 : xwd::validateX10Header(xwd::x10HeaderFrom(buffer));
    return {xwd::statusOf(reason), reason};
}

TEST_F(Header, X11Rules) {
    // The limit on ncolors depends on the depth: the default depth allows 256, so 1024 is refused
    // there but passes at depth 30, and depth 24 allows 4096 but not 4097. The rows on both sides
    // of a limit pin its exact place.
    struct Case {
        const char* what;
        // The lambdas in the table capture nothing, which is what lets them convert to this plain
        // function pointer.
        void (*change)(X11Fields&);
        int32_t expected;
        R reason;  // the rule that refuses it
    } cases[] = {
        {"valid", [](X11Fields&) {}, STATUS_SUCCESS, R::None},
        {"ncolors 256", [](X11Fields& f) { f.ncolors = 256; }, STATUS_SUCCESS, R::None},
        {"ncolors 257", [](X11Fields& f) { f.ncolors = 257; }, STATUS_BAD_FORMAT, R::TooManyColours},
        {"depth 30 ncolors 1024", [](X11Fields& f) { f.pixmap_depth = 30; f.ncolors = 1024; }, STATUS_SUCCESS, R::None},
        {"depth 24 ncolors 4096", [](X11Fields& f) { f.pixmap_depth = 24; f.ncolors = 4096; }, STATUS_SUCCESS, R::None},
        {"depth 24 ncolors 4097", [](X11Fields& f) { f.pixmap_depth = 24; f.ncolors = 4097; }, STATUS_BAD_FORMAT, R::TooManyColours},
        {"depth 8 ncolors 1024", [](X11Fields& f) { f.ncolors = 1024; }, STATUS_BAD_FORMAT, R::TooManyColours},
        {"ncolors 0xFFFFFFFF", [](X11Fields& f) { f.ncolors = 0xFFFFFFFFu; }, STATUS_BAD_FORMAT, R::TooManyColours},
        {"bitmap_pad 24", [](X11Fields& f) { f.bitmap_pad = 24; }, STATUS_BAD_FORMAT, R::BitmapPad},
        {"bitmap_pad 0", [](X11Fields& f) { f.bitmap_pad = 0; }, STATUS_BAD_FORMAT, R::BitmapPad},
        {"bitmap_pad 16", [](X11Fields& f) { f.bitmap_pad = 16; }, STATUS_SUCCESS, R::None},
        {"pixmap_format 3", [](X11Fields& f) { f.pixmap_format = 3; }, STATUS_BAD_FORMAT, R::PixmapFormat},
        {"bytes_per_line 0", [](X11Fields& f) { f.bytes_per_line = 0; }, STATUS_BAD_FORMAT, R::ZeroBytesPerLine},
        {"width 0", [](X11Fields& f) { f.pixmap_width = 0; }, STATUS_BAD_FORMAT, R::NoWidth},
        {"height 0", [](X11Fields& f) { f.pixmap_height = 0; }, STATUS_BAD_FORMAT, R::NoHeight},
        {"header_size 100", [](X11Fields& f) { f.header_size = 100; }, STATUS_SUCCESS, R::None},
    };
    for (const auto& c : cases) {
        // Fresh fields for each row keep the change of one row out of the next.
        X11Fields f;
        c.change(f);
        const Checked got = readHeaderOf(x11Header(f), 100);
        EXPECT_EQ(got.status, c.expected) << c.what;
        EXPECT_EQ(got.reason, c.reason) << c.what;
    }
}

TEST_F(Header, X10Rules) {
    // Signedness decides several rows. A colour count of -1 passes, because it is signed and below
    // the limit. A width of 0x80000000 is negative when read as signed and is refused like a width
    // of zero. The plane count has to lie between 1 and 8, so 0xFFFFFFFF is refused whichever way
    // it is read.
    struct Case {
        const char* what;
        void (*change)(X10Fields&);
        int32_t expected;
        R reason;  // the rule that refuses it
    } cases[] = {
        {"valid", [](X10Fields&) {}, STATUS_SUCCESS, R::None},
        {"ncolors 256", [](X10Fields& f) { f.window_ncolors = 256; }, STATUS_SUCCESS, R::None},
        {"ncolors 257", [](X10Fields& f) { f.window_ncolors = 257; }, STATUS_BAD_FORMAT, R::TooManyColours},
        {"ncolors -1", [](X10Fields& f) { f.window_ncolors = -1; }, STATUS_SUCCESS, R::None},
        {"planes 8", [](X10Fields& f) { f.display_planes = 8; }, STATUS_SUCCESS, R::None},
        {"planes 9", [](X10Fields& f) { f.display_planes = 9; }, STATUS_BAD_FORMAT, R::DisplayPlanes},
        {"planes 0", [](X10Fields& f) { f.display_planes = 0; }, STATUS_BAD_FORMAT, R::DisplayPlanes},
        {"planes -1", [](X10Fields& f) { f.display_planes = 0xFFFFFFFFu; }, STATUS_BAD_FORMAT, R::DisplayPlanes},
        {"width 0x80000000", [](X10Fields& f) { f.pixmap_width = 0x80000000u; }, STATUS_BAD_FORMAT, R::NoWidth},
        {"height 0", [](X10Fields& f) { f.pixmap_height = 0; }, STATUS_BAD_FORMAT, R::NoHeight},
        {"format 2", [](X10Fields& f) { f.pixmap_format = 2; }, STATUS_BAD_FORMAT, R::PixmapFormat},
        {"format 0", [](X10Fields& f) { f.pixmap_format = 0; }, STATUS_SUCCESS, R::None},
    };
    for (const auto& c : cases) {
        X10Fields f;
        c.change(f);
        // The size 40 makes readHeaderOf use the X10 conversion and the X10 rules.
        const Checked got = readHeaderOf(x10Header(f), 40);
        EXPECT_EQ(got.status, c.expected) << c.what;
        EXPECT_EQ(got.reason, c.reason) << c.what;
    }
}

TEST_F(Header, ShortHeaderAndOtherSizes) {
    Bytes cut = x11Header(X11Fields{});
    // Half of the header is missing, which is a read failure; the next call has all its bytes but
    // asks for 64, a size of neither generation, which is a format failure.
    cut.resize(50);
    EXPECT_EQ(readHeaderOf(cut, 100).status, STATUS_READ_FAILED);
    EXPECT_EQ(readHeaderOf(x11Header(X11Fields{}), 64).status, STATUS_BAD_FORMAT);
}

TEST_F(Header, ConversionsReverseEachFieldAndAreTheirOwnInverse) {
    // The entry holds one 4-byte field, three 2-byte fields and two single bytes, and each is
    // reversed within its own width: bytes 1, 0 become 256 and bytes 0, 2 become 2, while the
    // single bytes 7 and 0 stay put.
    const uint8_t file[12] = {0, 0, 0, 5, 1, 0, 0, 2, 0, 3, 7, 0};
    uint8_t entry[12];
    std::memcpy(entry, file, sizeof entry);
    ASSERT_EQ(xwd::convertX11Entry(entry), STATUS_SUCCESS);
    xwd::X11Entry e;
    std::memcpy(&e, entry, sizeof e);
    EXPECT_EQ(e.pixel, 5u);
    EXPECT_EQ(e.red, 256);
    EXPECT_EQ(e.green, 2);
    EXPECT_EQ(e.blue, 3);
    EXPECT_EQ(e.flags, 7);
    EXPECT_EQ(e.pad, 0);
    // A second conversion restores the file order, so a reader must convert each record exactly
    // once.
    ASSERT_EQ(xwd::convertX11Entry(entry), STATUS_SUCCESS);
    EXPECT_EQ(0, std::memcmp(entry, file, sizeof file));

    // An X10 entry is four 2-byte fields, so its bytes are exchanged in pairs throughout: 0xAB,
    // 0xCD becomes 0xCD, 0xAB.
    const uint8_t x10[8] = {0, 1, 0xAB, 0xCD, 0x12, 0x34, 0xFF, 0};
    uint8_t e10[8];
    std::memcpy(e10, x10, 8);
    ASSERT_EQ(xwd::convertX10Entry(e10), STATUS_SUCCESS);
    const uint8_t swapped[8] = {1, 0, 0xCD, 0xAB, 0x34, 0x12, 0, 0xFF};
    EXPECT_EQ(0, std::memcmp(e10, swapped, 8));

    X10Fields f;
    // The two bytes of 0x1234 differ, so a swap that is left out shows in the value read back.
    f.window_width = 0x1234;
    Bytes h = x10Header(f);
    ASSERT_EQ(xwd::convertX10Header(h.data()), STATUS_SUCCESS);
    const xwd::X10Header host = xwd::x10HeaderFrom(h.data());
    EXPECT_EQ(host.header_size, 40u);
    EXPECT_EQ(host.display_planes, 8u);
    EXPECT_EQ(host.window_width, 0x1234);
    // The default header announces 101 bytes, one more than the 100 that are converted, and this
    // number has to survive the conversion.
    Bytes h11 = x11Header(X11Fields{});
    ASSERT_EQ(xwd::convertX11Header(h11.data()), STATUS_SUCCESS);
    EXPECT_EQ(xwd::x11HeaderFrom(h11.data()).header_size, 101u);
    EXPECT_EQ(xwd::x11HeaderFrom(h11.data()).bits_per_rgb, 8u);
}

TEST_F(Header, ConversionWithoutWorkingCopyChangesNothing) {
    using Convert = int32_t (*)(uint8_t*);
    const Convert conversions[] = {xwd::convertX11Header, xwd::convertX10Header,
                                   xwd::convertX11Entry, xwd::convertX10Entry};
    for (Convert convert : conversions) {
        // 100 bytes hold the longest of the four records, and no two bytes are equal, so even one
        // exchanged pair would be seen.
        uint8_t record[100];
        for (int i = 0; i < 100; ++i) record[i] = static_cast<uint8_t>(i);
        // Calls are counted on through the test, so the count so far plus one names the allocation
        // that the next conversion makes; a fixed number would fit only one round.
        fkFailAllocAt(fkCallCount(FK_ALLOC) + 1);
        EXPECT_EQ(convert(record), STATUS_NO_MEMORY);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(record[i], i);
    }
    // The same failure inside readHeader has to reach the caller as a status, before any field
    // rule is applied.
    fkFailAllocAt(fkCallCount(FK_ALLOC) + 1);
    EXPECT_EQ(readHeaderOf(x11Header(X11Fields{}), 100).status, STATUS_NO_MEMORY);
}

}  // namespace
}  // namespace testing_xwd
