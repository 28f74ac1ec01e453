// Through the filter module: PNG and Netpbm pictures to XWD and back, and the corpus of XWD
// files written by other programs against their reference decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "corpus_table.h"
#include "fixtures.h"
#include "xwdhost/host.h"
#include "xwdhost/imageio.h"

namespace {

using namespace hosttest;
using xwdhost::FileType;
using xwdhost::Status;

// The distinct colours of a picture.
std::set<std::array<int, 3>> coloursOf(const Bitmap& b) {
    // Colours are compared by value, as int triples that std::array already orders, so equal
    // colours count once wherever in the picture they occur.
    std::set<std::array<int, 3>> out;
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x) {
            const Rgb c = b.pixel(x, y);
            out.insert({c.r, c.g, c.b});
        }
    return out;
}

// Mean of each channel over `w` x `h` pixels from (x0, y0).
std::array<double, 3> meanOf(const Bitmap& b, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    // The rectangle must lie inside the picture and hold at least one pixel: nothing is clipped
    // here, and an empty one would divide zero by zero. Summing in double keeps the fractions of
    // the mean.
    std::array<double, 3> sum{};
    for (int32_t y = y0; y < y0 + h; ++y)
        for (int32_t x = x0; x < x0 + w; ++x) {
            const Rgb c = b.pixel(x, y);
            sum[0] += c.r, sum[1] += c.g, sum[2] += c.b;
        }
    for (double& v : sum) v /= double(w) * double(h);
    return sum;
}

// The largest of the three differences, not their average, so that one wrong channel is not hidden
// by two good ones: means of (100, 50, 50) and (100, 50, 90) are 40 apart.
double worstChannel(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

// What a save at `depth` (1 to 8) must give back, judged from the source picture alone, not by
// the host's own reduction: every picture of at most 2^depth colours comes back exact; a 1-bit
// save of more is black where the Rec. 601 luma (0.299 R + 0.587 G + 0.114 B) is below the
// middle level 127.5 and white elsewhere; a deeper save of more colours has at most 2^depth of
// them and keeps the mean colour of the whole picture within 8 levels and of every
// 8 x 8 block within 48 (a picture flipped or with red and blue swapped is 90 and more off).
::testing::AssertionResult heldAfterSave(const Bitmap& src, const Bitmap& back, int depth) {
    // 2 colours at depth 1, 16 at 4, 256 at 8. The count is taken on what came back and checked
    // first, so a picture with too many colours fails however close its means are.
    const size_t most = size_t(1) << depth;
    const size_t colours = coloursOf(back).size();
    if (colours > most) return ::testing::AssertionFailure() << colours << " colours at " << depth << " bits";
    // Must come before the 1-bit rule: a picture of just red and blue fits depth 1 and has to
    // return as red and blue, not as black and white.
    if (coloursOf(src).size() <= most) return samePixels(src, back);
    if (depth == 1) {
        // Pixels are looked up in both pictures at the source's coordinates, so `back` has to be
        // at least as large as `src`.
        for (int32_t y = 0; y < src.height; ++y)
            for (int32_t x = 0; x < src.width; ++x) {
                const Rgb c = src.pixel(x, y);
                // The luma in thousandths, to stay in exact integers: 127.5 becomes 127500. Pure
                // green gives 587 * 255 = 149685 and is white; pure red gives 299 * 255 = 76245
                // and is black. The largest sum, 255000, fits an int easily.
                const bool white = 299 * c.r + 587 * c.g + 114 * c.b >= 127500;
                const Rgb want = white ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
                if (back.pixel(x, y) != want)
                    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") not "
                                                         << (white ? "white" : "black");
            }
        return ::testing::AssertionSuccess();
    }
    const double whole = worstChannel(meanOf(src, 0, 0, src.width, src.height),
                                      meanOf(back, 0, 0, back.width, back.height));
    if (whole > 8) return ::testing::AssertionFailure() << "mean colour off by " << whole;
    // Whole blocks only. At 37 x 19 that is 4 across and 2 down; the last 5 columns and 3 rows
    // count in the mean of the whole picture alone. The blocks catch colours in the wrong place,
    // which leave that mean unchanged.
    for (int32_t y = 0; y + 8 <= src.height; y += 8)
        for (int32_t x = 0; x + 8 <= src.width; x += 8) {
            const double off = worstChannel(meanOf(src, x, y, 8, 8), meanOf(back, x, y, 8, 8));
            if (off > 48)
                return ::testing::AssertionFailure() << "block at (" << x << "," << y << ") off by " << off;
        }
    return ::testing::AssertionSuccess();
}

struct Trip {
    Kind kind;
    FileType via;  // Png or Pnm
    int32_t format;
    int depth;
};

std::vector<Trip> trips() {
    std::vector<Trip> out;
    // Seven targets, crossed with five kinds and two input types, give 70 trips.
    const std::pair<int32_t, int> targets[] = {
        {FORMAT_XWD_X11, 1}, {FORMAT_XWD_X11, 4}, {FORMAT_XWD_X11, 8}, {FORMAT_XWD_X11, 24},
        {FORMAT_XWD_X10, 1}, {FORMAT_XWD_X10, 4}, {FORMAT_XWD_X10, 8}};
    for (Kind k : {Kind::BlackWhite, Kind::Grey, Kind::Palette16, Kind::Palette256, Kind::Colour})
        for (FileType via : {FileType::Png, FileType::Pnm})
            for (auto [format, depth] : targets) out.push_back({k, via, format, depth});
    return out;
}

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Trip;
// without it a failure would show the parameter as raw bytes.
void PrintTo(const Trip& t, std::ostream* os) {
    *os << kindName(t.kind) << (t.via == FileType::Png ? " via PNG" : " via PNM")
        << (t.format == FORMAT_XWD_X11 ? " X11 " : " X10 ") << t.depth;
}

class HostModuleRoundTrip : public ::testing::TestWithParam<Trip> {};

TEST_P(HostModuleRoundTrip, GivesBackWhatTheDepthHolds) {
    const Trip& t = GetParam();
    TempDir dir;
    // 37 is a multiple of neither 8 nor 2, so a row ends inside a byte at 1 and at 4 bits per
    // pixel, where padding mistakes would show.
    const Bitmap src = makeImage(t.kind, 37, 19);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE((t.via == FileType::Png ? xwdhost::encodePng(src, bytes)
                                        : xwdhost::encodeNetpbm(src, FileType::Pnm, bytes)).ok());
    const std::string input = dir.file(t.via == FileType::Png ? "in.png" : "in.pnm");
    const std::string xwd = dir.file("out.xwd");
    ASSERT_TRUE(xwdhost::writeFile(input, bytes).ok());

    Bitmap read;
    FileType type = FileType::Unknown;
    Status st = xwdhost::readImage(input, read, &type);
    ASSERT_TRUE(st.ok()) << xwdhost::describe(st);
    // Not compared with `via`: a picture written as Pnm may be recognised by its first bytes as a
    // narrower type, as P6 is detected as Ppm.
    EXPECT_NE(type, FileType::Xwd);
    st = xwdhost::save(xwd, read, t.format, t.depth);
    ASSERT_TRUE(st.ok()) << xwdhost::describe(st);

    ImageInfo inf{};
    st = xwdhost::info(xwd, inf);
    ASSERT_TRUE(st.ok()) << xwdhost::describe(st);
    EXPECT_EQ(inf.format, t.format);
    EXPECT_EQ(inf.width, 37);
    EXPECT_EQ(inf.height, 19);
    Bitmap back;
    st = xwdhost::readImage(xwd, back, &type);
    ASSERT_TRUE(st.ok()) << xwdhost::describe(st);
    EXPECT_EQ(type, FileType::Xwd);

    const int held = t.format == FORMAT_XWD_X10 && t.depth > 8 ? 8 : t.depth;
    if (held > 8) {
        EXPECT_TRUE(samePixels(src, back)) << "exact at 24 bits";
    } else {
        // Compared with the generated picture, not with `read`, so a loss in the PNG or Netpbm
        // step fails here as well.
        EXPECT_TRUE(heldAfterSave(src, back, held));
    }
}

// The four fields of a Trip together make each test name unique, as googletest requires, and the
// name uses only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, HostModuleRoundTrip, ::testing::ValuesIn(trips()), [](const auto& i) {
    const Trip& t = i.param;
    return std::string(kindName(t.kind)) + (t.via == FileType::Png ? "_Png_" : "_Pnm_") +
           (t.format == FORMAT_XWD_X11 ? "X11_" : "X10_") + std::to_string(t.depth);
});

TEST(HostModule, SavesBottomUpBitmapsTopRowFirst) {
    TempDir dir;
    // One picture with a palette and one without. A save that took the rows in memory order would
    // return them upside down.
    for (Kind k : {Kind::Palette16, Kind::Colour}) {
        const Bitmap src = makeImage(k, 9, 5, /*bottomUp=*/true);
        ASSERT_TRUE(xwdhost::save(dir.file("b.xwd"), src, FORMAT_XWD_X11, xwdhost::defaultDepth(src)).ok());
        Bitmap back;
        ASSERT_TRUE(xwdhost::load(dir.file("b.xwd"), back).ok());
        EXPECT_TRUE(samePixels(src, back)) << kindName(k);
    }
}

TEST(HostModule, FailuresCarryTheModulesStatus) {
    TempDir dir;
    const Bitmap src = makeImage(Kind::Colour, 4, 4);
    EXPECT_EQ(xwdhost::save(dir.file("no/such/dir.xwd"), src, FORMAT_XWD_X11, 24).code, STATUS_CREATE_FAILED);
    EXPECT_EQ(xwdhost::save(dir.file("x.xwd"), src, FORMAT_XWD_X11, 12).code, STATUS_BAD_BITS_PER_PIXEL);
    EXPECT_EQ(xwdhost::save("", src, FORMAT_XWD_X11, 24).code, STATUS_NO_FILE_NAME);
    Bitmap bm;
    EXPECT_EQ(xwdhost::load(dir.file("missing.xwd"), bm).code, STATUS_OPEN_FAILED);
    // Here the path exists but is a folder, and the status is the same as for a missing file.
    EXPECT_EQ(xwdhost::load(dir.path(), bm).code, STATUS_OPEN_FAILED);
    ASSERT_TRUE(xwdhost::writeFile(dir.file("text.xwd"), {'h', 'e', 'l', 'l', 'o'}).ok());
    // Only a negative status is asked for, so the exact code for such a short text is left open.
    EXPECT_LT(xwdhost::readImage(dir.file("text.xwd"), bm).code, 0);
}

// ---- the corpus ---------------------------------------------------------------------------

// A row of its own type here, for PrintTo to name it.
struct CorpusRow : testing_xwd::CorpusCase {};

std::vector<CorpusRow> corpusRows() {
    std::vector<CorpusRow> rows;
    for (const auto& c : testing_xwd::readCorpusTable(HOST_CORPUS_DIR).cases) rows.push_back({c});
    // The placeholder has an empty file name, which the test body turns into a failure. This
    // function runs while tests are being registered, too early for an assertion of its own.
    if (rows.empty()) rows.push_back({});  // no corpus: one test that fails
    return rows;
}

void PrintTo(const CorpusRow& r, std::ostream* os) { *os << (r.file.empty() ? "no corpus" : r.file); }

class HostCorpus : public ::testing::TestWithParam<CorpusRow> {};

TEST_P(HostCorpus, ConvertsToThePpmOfTheReference) {
    const CorpusRow& row = GetParam();
    if (row.file.empty()) FAIL() << "no corpus at " << HOST_CORPUS_DIR;
    const std::string dir = std::string(HOST_CORPUS_DIR) + "/";
    Bitmap decoded;
    const Status st = xwdhost::load(dir + row.file, decoded);
    // The expected status comes from the table and may itself be a failure; the load then has to
    // fail in just that way.
    ASSERT_EQ(st.code, row.status) << xwdhost::describe(st);
    // A dash means there is no reference picture, so the row checks the status alone.
    if (row.reference == "-") return;
    std::vector<uint8_t> ppm;
    // The decoded picture goes through the PPM writer and reader before it is compared, so the row
    // covers them along with the module.
    ASSERT_TRUE(xwdhost::encodeNetpbm(decoded, FileType::Ppm, ppm).ok());
    Bitmap converted, reference;
    ASSERT_TRUE(xwdhost::decodeNetpbm(ppm.data(), ppm.size(), converted).ok());
    const Status rs = xwdhost::readImage(dir + row.reference, reference);
    ASSERT_TRUE(rs.ok()) << row.reference << ": " << xwdhost::describe(rs);
    EXPECT_TRUE(samePixels(reference, converted, row.tolerance));
}

INSTANTIATE_TEST_SUITE_P(All, HostCorpus, ::testing::ValuesIn(corpusRows()), [](const auto& i) {
    std::string name = i.param.file.empty() ? "NoCorpus" : i.param.file;
    // Test names may hold only letters, digits and underscores. The cast matters because
    // std::isalnum is undefined for negative char values.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    // The index keeps names apart that the replacement makes equal: a-b.xwd and a_b.xwd both
    // become a_b_xwd.
    return name + "_" + std::to_string(i.index);
});

}  // namespace
