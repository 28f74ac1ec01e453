// XWD to Netpbm without a bitmap (streamXwdToNetpbm) against the bitmap path (load, then
// encodeNetpbm or writeNetpbm) and against a pixel-by-pixel encoder of the bitmap: the same
// bytes for every Netpbm type, the same statuses, and nothing left behind on failure. Files: the corpus, and pictures of each kind saved through
// the module at each depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "corpus_table.h"
#include "fixtures.h"
#include "xwdhost/host.h"
#include "xwdhost/imageio.h"

namespace {

using namespace hosttest;
using xwdhost::FileType;
using xwdhost::Status;

// Pbm, Pgm and Ppm fix the layout, while Pnm and Pam let the picture's content choose it. The
// string serves as both the output's extension and the trace label.
const std::pair<FileType, const char*> kTypes[] = {{FileType::Pbm, "pbm"},
                                                   {FileType::Pgm, "pgm"},
                                                   {FileType::Ppm, "ppm"},
                                                   {FileType::Pnm, "pnm"},
                                                   {FileType::Pam, "pam"}};

// A failed read is recorded against its path but doesn't stop the caller: gtest's ASSERT macros
// need a void function, and this one returns the bytes.
std::vector<uint8_t> contents(const std::string& path) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(xwdhost::readFile(path, bytes).ok()) << path;
    return bytes;
}

::testing::AssertionResult sameBytes(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got) {
    if (want == got) return ::testing::AssertionSuccess();
    // When one buffer is a prefix of the other, the scan stops at the shorter size, so the
    // reported position is where the extra bytes begin.
    size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
    return ::testing::AssertionFailure() << "sizes " << want.size() << " and " << got.size()
                                         << ", first difference at byte " << at;
}

// Sorted because directory iteration has no specified order, and callers compare the result with a
// literal list.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What the Netpbm writer gave before it worked a row at a time: the content pixel by pixel,
// every pixel through Bitmap::pixel.
std::vector<uint8_t> referenceNetpbm(const Bitmap& bm, FileType type) {
    // Starts at the lowest class, so a bitmap of pure black and white pixels stays there.
    xwdhost::Content content = xwdhost::Content::BlackWhite;
    for (int32_t y = 0; y < bm.height; ++y)
        for (int32_t x = 0; x < bm.width; ++x) {
            const Rgb c = bm.pixel(x, y);
            // Unequal channels make a pixel Colour; equal ones are BlackWhite at 0 or 255 and Grey
            // between. So (255,255,255) is BlackWhite, (128,128,128) is Grey and (1,1,2) is
            // Colour.
            const xwdhost::Content k = c.r != c.g || c.g != c.b ? xwdhost::Content::Colour
                                     : c.r == 0 || c.r == 255 ? xwdhost::Content::BlackWhite
                                     : xwdhost::Content::Grey;
            // Relies on the enumerators of Content ascending from BlackWhite through Grey to
            // Colour: a single coloured pixel then decides for the whole image.
            content = std::max(content, k);
        }
    // Kept before type is overwritten below: from there on type says only which samples are
    // written, and pam alone remembers which header and packing apply.
    const bool pam = type == FileType::Pam;
    if (type == FileType::Pnm || pam)
        type = content == xwdhost::Content::BlackWhite ? FileType::Pbm
             : content == xwdhost::Content::Grey ? FileType::Pgm : FileType::Ppm;
    const std::string w = std::to_string(bm.width), h = std::to_string(bm.height);
    std::string header;
    if (pam) {
        header = "P7\nWIDTH " + w + "\nHEIGHT " + h + "\nDEPTH " + (type == FileType::Ppm ? "3" : "1") +
                 "\nMAXVAL " + (type == FileType::Pbm ? "1" : "255") + "\nTUPLTYPE " +
                 (type == FileType::Pbm ? "BLACKANDWHITE" : type == FileType::Pgm ? "GRAYSCALE" : "RGB") +
                 "\nENDHDR\n";
    } else {
        // A P4 header ends after the dimensions, with no maximum value: 37 x 19 gives "P4\n37
        // 19\n", where P5 and P6 add "255\n".
        header = std::string(type == FileType::Pbm ? "P4" : type == FileType::Pgm ? "P5" : "P6") + "\n" +
                 w + " " + h + "\n" + (type == FileType::Pbm ? "" : "255\n");
    }
    std::vector<uint8_t> out(header.begin(), header.end());
    for (int32_t y = 0; y < bm.height; ++y) {
        // Only P4 packs eight pixels to a byte. A width of 37 takes (37 + 7) / 8 = 5 bytes there,
        // 111 as Ppm and 37 otherwise, black and white PAM included. The zero fill matters: P4
        // bits are OR-ed in, and the unused bits at the row's end must stay 0.
        std::vector<uint8_t> row(type == FileType::Pbm && !pam ? (size_t(bm.width) + 7) / 8
                                 : size_t(bm.width) * (type == FileType::Ppm ? 3 : 1), 0);
        for (int32_t x = 0; x < bm.width; ++x) {
            const Rgb c = bm.pixel(x, y);
            const int lum = xwdhost::luminance(c);
            if (type == FileType::Ppm) {
                row[size_t(x) * 3] = c.r;
                row[size_t(x) * 3 + 1] = c.g;
                row[size_t(x) * 3 + 2] = c.b;
            } else if (type == FileType::Pgm) {
                row[size_t(x)] = uint8_t(lum);
            } else if (pam) {
                // The polarity is the opposite of P4: in PAM a 1 is white, while in P4 a set bit
                // is black. Both split at a luminance of 128.
                row[size_t(x)] = lum >= 128;
            } else if (lum < 128) {
                // The leftmost pixel is the highest bit: x = 10 lands in byte 1 with mask 0x80 >>
                // 2 = 0x20.
                row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// Every Netpbm type of `xwd` both ways, into a fresh folder.
void expectBothPathsAgree(const std::string& xwd) {
    ImageInfo inf{};
    ASSERT_TRUE(xwdhost::info(xwd, inf).ok()) << xwd;
    Bitmap bm;
    // Not asserted, because a file that doesn't load is a case too: the streamed path must then
    // fail with the same code and description.
    const Status loaded = xwdhost::load(xwd, bm);
    for (const auto& [type, ext] : kTypes) {
        SCOPED_TRACE(std::string("to .") + ext);
        // A new folder for each type, so that the listings below show only what this conversion
        // left.
        TempDir dir;
        const std::string out = dir.file(std::string("out.") + ext);
        // Starts as the opposite of what a failed load expects, so the check passes only if the
        // call sets it.
        bool inputFailed = false;
        const Status st = xwdhost::streamXwdToNetpbm(xwd, inf, type, out, inputFailed);
        if (!loaded.ok()) {
            EXPECT_EQ(st.code, loaded.code);
            EXPECT_EQ(xwdhost::describe(st), xwdhost::describe(loaded));
            EXPECT_TRUE(inputFailed);
            // The message is evaluated only when the check fails, so front() is never called on an
            // empty list.
            EXPECT_TRUE(namesIn(dir.path()).empty()) << "left behind: " << namesIn(dir.path()).front();
            continue;
        }
        ASSERT_TRUE(st.ok()) << xwdhost::describe(st);
        // Must come before writeNetpbm adds its own file to the same folder. An exact match also
        // catches a temporary file left beside the output.
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{std::string("out.") + ext});
        const std::vector<uint8_t> want = referenceNetpbm(bm, type);
        std::vector<uint8_t> encoded;
        ASSERT_TRUE(xwdhost::encodeNetpbm(bm, type, encoded).ok());
        EXPECT_TRUE(sameBytes(want, encoded)) << "encodeNetpbm";
        EXPECT_TRUE(sameBytes(want, contents(out))) << "streamed";
        const std::string written = dir.file(std::string("bitmap.") + ext);
        ASSERT_TRUE(xwdhost::writeNetpbm(bm, type, written).ok());
        EXPECT_TRUE(sameBytes(want, contents(written))) << "writeNetpbm";
    }
}

// ---- the corpus ---------------------------------------------------------------------------

std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    for (const auto& c : testing_xwd::readCorpusTable(HOST_CORPUS_DIR).cases) files.push_back(c.file);
    if (files.empty()) files.push_back("");  // no corpus: one test that fails
    return files;
}

class HostStreamCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(HostStreamCorpus, GivesTheBytesOfTheBitmapPath) {
    if (GetParam().empty()) FAIL() << "no corpus at " << HOST_CORPUS_DIR;
    expectBothPathsAgree(std::string(HOST_CORPUS_DIR) + "/" + GetParam());
}

// Test names may hold only letters, digits and underscores, so a path such as
// "x10/x10_z4_pal16.xwd" becomes "x10_x10_z4_pal16_xwd_" and its index. The index keeps names
// unique when two paths differ only in replaced characters.
INSTANTIATE_TEST_SUITE_P(All, HostStreamCorpus, ::testing::ValuesIn(corpusFiles()), [](const auto& i) {
    std::string name = i.param.empty() ? "NoCorpus" : i.param;
    // The cast is needed because isalnum is undefined for negative char values other than EOF.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name + "_" + std::to_string(i.index);
});

// ---- pictures of each kind saved at each depth ----------------------------------------------

struct Saved {
    Kind kind;
    int32_t format;
    int depth;
    int32_t width, height;
};

// Five kinds at seven targets, plus two special sizes, make 37 cases. The width of 37 is no
// multiple of 8, so the last byte of a packed row holds 5 pixels and 3 padding bits.
std::vector<Saved> savedFiles() {
    std::vector<Saved> out;
    const std::pair<int32_t, int> targets[] = {
        {FORMAT_XWD_X11, 1}, {FORMAT_XWD_X11, 4}, {FORMAT_XWD_X11, 8}, {FORMAT_XWD_X11, 24},
        {FORMAT_XWD_X10, 1}, {FORMAT_XWD_X10, 4}, {FORMAT_XWD_X10, 8}};
    for (Kind k : {Kind::BlackWhite, Kind::Grey, Kind::Palette16, Kind::Palette256, Kind::Colour})
        for (auto [format, depth] : targets) out.push_back({k, format, depth, 37, 19});
    // Whole bytes of 1-bit pixels, and a single pixel.
    out.push_back({Kind::BlackWhite, FORMAT_XWD_X11, 1, 64, 3});
    out.push_back({Kind::Grey, FORMAT_XWD_X11, 24, 1, 1});
    return out;
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Saved;
// failures then show the case in words instead of raw bytes.
void PrintTo(const Saved& s, std::ostream* os) {
    *os << kindName(s.kind) << (s.format == FORMAT_XWD_X11 ? " X11 " : " X10 ") << s.depth << ", "
        << s.width << " x " << s.height;
}

class HostStreamSaved : public ::testing::TestWithParam<Saved> {};

TEST_P(HostStreamSaved, GivesTheBytesOfTheBitmapPath) {
    const Saved& s = GetParam();
    TempDir dir;
    const std::string xwd = dir.file("in.xwd");
    const Status st = xwdhost::save(xwd, makeImage(s.kind, s.width, s.height), s.format, s.depth);
    ASSERT_TRUE(st.ok()) << xwdhost::describe(st);
    expectBothPathsAgree(xwd);
}

// No index here, so kind, format, depth and size together must be unique: the 64 x 3 and 1 x 1
// cases differ from the 37 x 19 ones only by their size.
INSTANTIATE_TEST_SUITE_P(All, HostStreamSaved, ::testing::ValuesIn(savedFiles()), [](const auto& i) {
    const Saved& s = i.param;
    return std::string(kindName(s.kind)) + (s.format == FORMAT_XWD_X11 ? "_X11_" : "_X10_") +
           std::to_string(s.depth) + "_" + std::to_string(s.width) + "x" + std::to_string(s.height);
});

// ---- failures -------------------------------------------------------------------------------

// A file cut short in its pixels: the load's status, whether or not the output can be
// created, and no file left.
TEST(HostStream, InputFailuresComeFirstAndLeaveNothing) {
    TempDir dir;
    const std::string whole = dir.file("whole.xwd"), cut = dir.file("cut.xwd");
    ASSERT_TRUE(xwdhost::save(whole, makeImage(Kind::Colour, 37, 19), FORMAT_XWD_X11, 24).ok());
    std::vector<uint8_t> bytes = contents(whole);
    // Two thirds keeps enough for info to succeed but not for load; both are asserted below, since
    // the test means nothing otherwise.
    bytes.resize(bytes.size() * 2 / 3);
    ASSERT_TRUE(xwdhost::writeFile(cut, bytes).ok());
    ImageInfo inf{};
    ASSERT_TRUE(xwdhost::info(cut, inf).ok());
    Bitmap bm;
    const Status loaded = xwdhost::load(cut, bm);
    ASSERT_FALSE(loaded.ok());
    for (const std::string& out : {dir.file("x.pam"), dir.file("no/such/dir/x.pam")}) {
        bool inputFailed = false;
        const Status st = xwdhost::streamXwdToNetpbm(cut, inf, FileType::Pam, out, inputFailed);
        EXPECT_EQ(xwdhost::describe(st), xwdhost::describe(loaded)) << out;
        EXPECT_TRUE(inputFailed) << out;
    }
    // Only the two inputs remain. The extra parentheses keep the macro from splitting its
    // arguments at the comma inside the braces.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"cut.xwd", "whole.xwd"}));

    // The whole file into a folder that does not exist: the output's failure.
    ASSERT_TRUE(xwdhost::info(whole, inf).ok());
    // Starts as true so that the check below proves the call clears it when the output is at
    // fault.
    bool inputFailed = true;
    const Status st = xwdhost::streamXwdToNetpbm(whole, inf, FileType::Ppm, dir.file("no/x.ppm"), inputFailed);
    EXPECT_EQ(st.code, STATUS_CREATE_FAILED);
    EXPECT_FALSE(inputFailed);
}

}  // namespace
