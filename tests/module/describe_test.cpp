// fltInfo: what it reports for every corpus file and for the edge cases of its description.
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "kernel_guard.h"
#include "test_host.h"
#include "xwd_builder.h"

namespace testing_xwd {
namespace {

// Checks the description that fltInfo gives, first against the corpus manifest and then against
// headers built in memory. probeBytes puts such bytes into a temporary file and has describe look
// at it, and untouchedInfo supplies a prefilled struct that reveals whether a failing call wrote
// to it. The last test calls fltInfo directly on a handle it opened itself, to see what the call
// does with the file.
class Probe : public KernelGuard {};

ImageInfo untouchedInfo() {
    ImageInfo info;
    // The fill is not zero, so a field that a failing call merely clears also differs from its old
    // value.
    std::memset(&info, 0x5A, sizeof info);
    return info;
}

int32_t probeBytes(const Bytes& bytes, ImageInfo* info) {
    TempFile file(bytes);
    return describe(file.path(), info);
}

TEST_F(Probe, ReportsTheManifestForEveryCorpusFile) {
    std::ifstream in(std::string(XWD_CORPUS_DIR) + "/MANIFEST.tsv");
    if (!in) FAIL() << "no corpus at " << XWD_CORPUS_DIR;
    std::string line;
    // The first line is dropped, so the manifest has to begin with a line that describes no file.
    std::getline(in, line);
    // Both patterns put the depth or plane count in group 1 and the size in groups 2 and 3, so the
    // width and height checks further down serve either generation.
    const std::regex v7(R"(^v7 .*depth=(\d+) .* (\d+)x(\d+)$)");
    const std::regex v6(R"(^v6 .*planes=(\d+) .* (\d+)x(\d+)$)");
    int files = 0;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string file, producer, header;
        std::getline(fields, file, '\t');
        std::getline(fields, producer, '\t');
        std::getline(fields, header, '\t');
        ImageInfo info{};
        ASSERT_EQ(describe(std::string(XWD_CORPUS_DIR) + "/" + file, &info), STATUS_SUCCESS) << file;
        std::smatch m;
        if (std::regex_search(header, m, v7)) {
            const int depth = std::stoi(m[1]);
            EXPECT_EQ(info.format, FORMAT_XWD_X11) << file;
            // Up to depth 8 the depth itself is expected, and 32 above that: depth 4 gives 4,
            // depth 15 or 24 gives 32.
            EXPECT_EQ(info.bitsPerPixel, depth <= 8 ? depth : 32) << file;
        } else {
            ASSERT_TRUE(std::regex_search(header, m, v6)) << header;
            EXPECT_EQ(info.format, FORMAT_XWD_X10) << file;
            EXPECT_EQ(info.bitsPerPixel, std::stoi(m[1])) << file;
        }
        EXPECT_EQ(info.width, std::stoi(m[2])) << file;
        EXPECT_EQ(info.height, std::stoi(m[3])) << file;
        EXPECT_STREQ(info.compression, "None");
        EXPECT_EQ(info.fixedZero, 0);
        EXPECT_EQ(info.fixedOne, 1);
        ++files;
    }
    EXPECT_GT(files, 0);
}

TEST_F(Probe, X11BitsPerPixelFollowsTheDepth) {
    // bits_per_pixel stays at 32 in each row, so an expected 8, 1 or 0 can only come from the
    // depth. The last row needs an unsigned comparison: as a signed number 0xFFFFFFFF would be -1
    // and count as a low depth.
    const std::pair<uint32_t, int32_t> cases[] = {
        {24, 32}, {8, 8}, {1, 1}, {12, 32}, {0, 0}, {0xFFFFFFFFu, 32}};
    for (const auto& [depth, bits] : cases) {
        X11Fields f;
        f.pixmap_depth = depth;
        f.bits_per_pixel = 32;
        ImageInfo info{};
        ASSERT_EQ(probeBytes(x11Header(f), &info), STATUS_SUCCESS);
        EXPECT_EQ(info.bitsPerPixel, bits) << depth;
    }
}

TEST_F(Probe, DataSize) {
    X11Fields f;
    f.pixmap_height = 10;
    f.bytes_per_line = 64;
    ImageInfo info{};
    ASSERT_EQ(probeBytes(x11Header(f), &info), STATUS_SUCCESS);
    EXPECT_EQ(info.dataSize, 640u);
    // An X10 line takes width times planes bits, rounded up to four bytes. Width 33 with one plane
    // needs 5 bytes, so 8, and three lines give 24; width 10 with 12 planes needs 15 bytes, so 16.
    struct X10Case {
        uint32_t width, planes, height, dataSize;
    } cases[] = {{10, 1, 3, 12}, {33, 1, 3, 24}, {10, 8, 2, 24}, {10, 12, 1, 16}};
    for (const auto& c : cases) {
        X10Fields g;
        g.pixmap_width = c.width;
        g.display_planes = c.planes;
        g.pixmap_height = c.height;
        ASSERT_EQ(probeBytes(x10Header(g), &info), STATUS_SUCCESS);
        EXPECT_EQ(info.dataSize, c.dataSize);
        EXPECT_EQ(info.bitsPerPixel, static_cast<int32_t>(c.planes));  // 12 although the load refuses it
        EXPECT_EQ(info.format, FORMAT_XWD_X10);
    }
}

TEST_F(Probe, ReportsWhatTheLoadRefuses) {
    X11Fields f;
    // 300 is above the limit of 256 colours at the default depth; the load enforces that limit,
    // the description does not.
    f.ncolors = 300;
    TempFile file(x11Header(f));
    ImageInfo info{};
    EXPECT_EQ(describe(file.path(), &info), STATUS_SUCCESS);
    EXPECT_EQ(load(file.path()).status, STATUS_BAD_FORMAT);
}

TEST_F(Probe, FailuresLeaveTheInfoUntouched) {
    // Seven bytes are one short of the signature, and the next two cases have a full signature but
    // a cut header, so these three are read failures. The last case has enough bytes for the
    // signature but the wrong ones, which makes it a format failure.
    struct Case {
        Bytes bytes;
        int32_t status;
    } cases[] = {
        {Bytes(7, 0), STATUS_READ_FAILED},
        {Bytes{0, 0, 0, 0x64, 0, 0, 0, 7, 1, 2, 3}, STATUS_READ_FAILED},  // header cut at 11 bytes
        {[] { Bytes b = x11Header(X11Fields{}); b.resize(50); return b; }(), STATUS_READ_FAILED},
        {Bytes{'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 0}, STATUS_BAD_FORMAT},
    };
    for (const auto& c : cases) {
        ImageInfo info = untouchedInfo();
        const ImageInfo before = info;
        EXPECT_EQ(probeBytes(c.bytes, &info), c.status);
        EXPECT_EQ(0, std::memcmp(&info, &before, sizeof info));
    }
}

TEST_F(Probe, ConversionWithoutMemory) {
    TempFile file(x11Header(X11Fields{}));
    // The header conversion needs a working copy, so a failed first allocation must come out as
    // the status of the whole call.
    fkFailAllocAt(1);
    ImageInfo info = untouchedInfo();
    EXPECT_EQ(describe(file.path(), &info), STATUS_NO_MEMORY);
}

TEST_F(Probe, LeavesTheFileOpenAfterTheFixedHeader) {
    TempFile file(x10Header(X10Fields{}));
    const int32_t handle = krnOpen(file.c_str(), KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION);
    ImageInfo info{};
    InfoRequest request{0, handle, &info};
    ASSERT_EQ(fltInfo(&request), STATUS_SUCCESS);
    // The handle stays with the caller: fltInfo must not close it, and the test does so itself
    // below.
    EXPECT_EQ(fkOutstandingFiles(), 1);
    EXPECT_EQ(krnSeek(handle, 40, 0), 40);
    krnClose(handle);
}

}  // namespace
}  // namespace testing_xwd
