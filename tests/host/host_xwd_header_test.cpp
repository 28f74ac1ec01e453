// The display-only header reader: bounded name, short and foreign files, memory inputs.
#include <gtest/gtest.h>

#include "xwd_builder.h"
#include "xwdhost/host.h"
#include "xwdhost/input.h"
#include "xwdhost/xwd_header.h"

namespace {

namespace tx = testing_xwd;
using xwdhost::XwdHeader;

// Each case gives one X11 header and only its first keep bytes to the parser. The name starts at
// byte 100 and ends at whichever comes first: a zero, header_size, the last byte given, or the cap
// of 256 characters.
TEST(HostXwdHeader, NameStopsAtZeroAtTheCapAndAtTheFileEnd) {
    struct Case {
        const char* what;
        std::string name;
        uint32_t headerSize;
        size_t keep;  // bytes of the file given to the parser
        std::string want;
        // True only when the cap shortened the name. A name ended by header_size or by the end of
        // the file is shorter too, yet is not reported as cut.
        bool cut;
    };
    // With "abcdef", a header_size of 103 leaves bytes 100 to 102, so "abc", though 110 bytes are
    // given. With header_size 107 but 102 bytes given, only "ab" is left.
    const Case cases[] = {
        {"zero-terminated", "xterm", 106, 106, "xterm", false},
        {"no room for its zero", "abc", 103, 103, "abc", false},
        {"header_size ends it", "abcdef", 103, 110, "abc", false},
        {"file ends in it", "abcdef", 107, 102, "ab", false},
        {"past the cap", std::string(300, 'n'), 400, 400, std::string(256, 'n'), true},
        {"none", "", 100, 100, "", false},
    };
    for (const Case& c : cases) {
        tx::X11Fields f;
        f.window_name = c.name;
        f.header_size = c.headerSize;
        tx::Bytes bytes = tx::x11Header(f);
        // Zero padding up to 110 bytes, so that the case which keeps more than its header_size
        // (110 against 103) has bytes to read.
        bytes.resize(std::max<size_t>(bytes.size(), 110), 0);
        XwdHeader h;
        ASSERT_TRUE(xwdhost::parseXwdHeader(bytes.data(), c.keep, h)) << c.what;
        EXPECT_EQ(h.windowName, c.want) << c.what;
        EXPECT_EQ(h.windowNameCut, c.cut) << c.what;
    }
}

TEST(HostXwdHeader, RefusesWhatIsNoFixedHeader) {
    tx::X11Fields f;
    const tx::Bytes x11 = tx::x11Header(f);
    XwdHeader h;
    EXPECT_FALSE(xwdhost::parseXwdHeader(x11.data(), 99, h));  // cut inside the fixed part
    tx::Bytes wrongVersion = x11;
    wrongVersion[6] = 1;  // 00 00 01 07
    EXPECT_FALSE(xwdhost::parseXwdHeader(wrongVersion.data(), wrongVersion.size(), h));
    tx::X10Fields g;
    // A negative colour count does not make the header unreadable: it is parsed and handed back
    // with its sign.
    g.window_ncolors = -1;
    const tx::Bytes x10 = tx::x10Header(g);
    ASSERT_TRUE(xwdhost::parseXwdHeader(x10.data(), x10.size(), h));
    EXPECT_EQ(h.generation, 10);
    EXPECT_EQ(h.get(xwdhost::XwdFieldId::WindowNcolors), -1);
    EXPECT_EQ(h.fields.size(), 13u);
}

TEST(HostXwdHeader, DataBytesDoNotWrap) {
    tx::X11Fields f;
    f.pixmap_height = 60000;
    f.bytes_per_line = 240000;
    const tx::Bytes x11 = tx::x11Header(f);
    XwdHeader h;
    ASSERT_TRUE(xwdhost::parseXwdHeader(x11.data(), x11.size(), h));
    // 60000 rows of 240000 bytes are 14,400,000,000, more than 32 bits can hold.
    EXPECT_EQ(h.dataBytes(), 14400000000u);
    tx::X10Fields g;  // 0xFFFFFFFF x 8 planes: 32-bit arithmetic would wrap the row
    g.pixmap_width = 0xFFFFFFFFu;
    g.pixmap_height = 3;
    const tx::Bytes x10 = tx::x10Header(g);
    ASSERT_TRUE(xwdhost::parseXwdHeader(x10.data(), x10.size(), h));
    // The row's bits are rounded up to whole 32-bit units: 34,359,738,360 bits become
    // 4,294,967,296 bytes, which is 2^32 and would be 0 in 32 bits. Three rows make
    // 12,884,901,888.
    EXPECT_EQ(h.dataBytes(), (uint64_t(0xFFFFFFFFu) * 8 + 31) / 32 * 4 * 3);
}

TEST(HostXwdHeader, ReadsFilesAndMemoryInputs) {
    ASSERT_TRUE(xwdhost::loadModule().ok());  // the kernel's memory files come with the host
    tx::X10Fields g;
    g.window_name = "win";
    // 40 bytes of fixed header, then "win" and its zero.
    g.header_size = 44;
    tx::Bytes bytes = tx::x10Header(g);
    bytes.resize(bytes.size() + 8, 0);
    const tx::TempFile file(bytes);
    XwdHeader h;
    ASSERT_TRUE(xwdhost::readXwdHeader(file.path(), h).ok());
    EXPECT_EQ(h.windowName, "win");
    EXPECT_EQ(h.fileLength, int64_t(bytes.size()));
    xwdhost::MemoryInput memory;
    ASSERT_TRUE(memory.open(bytes).ok());
    ASSERT_TRUE(xwdhost::readXwdHeader(memory.name(), h).ok());
    EXPECT_EQ(h.get(xwdhost::XwdFieldId::DisplayPlanes), 8);
    EXPECT_EQ(xwdhost::noMemoryCause(memory.name()), "");

    // Three bytes are refused as a foreign file, whereas the first 30 bytes of a real X10 header
    // count as a file cut short, with a different status.
    const tx::TempFile tiny(tx::Bytes{1, 2, 3});
    xwdhost::Status st = xwdhost::readXwdHeader(tiny.path(), h);
    EXPECT_EQ(st.code, STATUS_BAD_FORMAT);
    EXPECT_EQ(st.detail, "not an XWD file (3 bytes)");
    const tx::TempFile cut(tx::Bytes(bytes.begin(), bytes.begin() + 30));
    st = xwdhost::readXwdHeader(cut.path(), h);
    EXPECT_EQ(st.code, STATUS_READ_FAILED);
    EXPECT_EQ(st.detail, "file ends early: 30 of 40 header bytes");
    EXPECT_EQ(xwdhost::readXwdHeader(file.path() + ".missing", h).code, STATUS_OPEN_FAILED);

    g.window_ncolors = -1;
    const tx::TempFile negative(tx::x10Header(g));
    EXPECT_EQ(xwdhost::noMemoryCause(negative.path()), "X10 colour count -1 is invalid");
}

}  // namespace
