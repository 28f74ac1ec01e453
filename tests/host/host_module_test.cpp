// Through the filter module: PNG and Netpbm pictures to XWD and back, and the corpus of XWD
// files written by other programs against their reference decodes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixtures.h"
#include "xwdhost/host.h"
#include "xwdhost/imageio.h"
#include "xwdhost/quantize.h"

namespace {

using namespace hosttest;
using xwdhost::FileType;
using xwdhost::Status;

// The picture a save at `depth` should give back: the host's own reduction at 8 bits or fewer.
Bitmap expectedAfterSave(const Bitmap& src, int depth) {
    if (depth > 8) return src;
    const xwdhost::Indexed r = xwdhost::reduceColours(src, depth);
    Bitmap out;
    EXPECT_TRUE(out.allocate(src.width, src.height, 8).ok());
    out.palette = r.palette;
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x)
            out.setIndex(x, y, r.indices[size_t(y) * size_t(src.width) + size_t(x)]);
    return out;
}

struct Trip {
    Kind kind;
    FileType via;  // Png or Pnm
    int32_t format;
    int depth;
};

std::vector<Trip> trips() {
    std::vector<Trip> out;
    const std::pair<int32_t, int> targets[] = {
        {FORMAT_XWD_X11, 1}, {FORMAT_XWD_X11, 4}, {FORMAT_XWD_X11, 8}, {FORMAT_XWD_X11, 24},
        {FORMAT_XWD_X10, 1}, {FORMAT_XWD_X10, 4}, {FORMAT_XWD_X10, 8}};
    for (Kind k : {Kind::BlackWhite, Kind::Grey, Kind::Palette16, Kind::Palette256, Kind::Colour})
        for (FileType via : {FileType::Png, FileType::Pnm})
            for (auto [format, depth] : targets) out.push_back({k, via, format, depth});
    return out;
}

void PrintTo(const Trip& t, std::ostream* os) {
    *os << kindName(t.kind) << (t.via == FileType::Png ? " via PNG" : " via PNM")
        << (t.format == FORMAT_XWD_X11 ? " X11 " : " X10 ") << t.depth;
}

class HostModuleRoundTrip : public ::testing::TestWithParam<Trip> {};

TEST_P(HostModuleRoundTrip, GivesBackWhatTheDepthHolds) {
    const Trip& t = GetParam();
    TempDir dir;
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
    if (held > 8 || xwdhost::countColours(src, size_t(1) << held) <= (size_t(1) << held)) {
        EXPECT_TRUE(samePixels(src, back)) << "exact where the depth holds the colours";
    }
    EXPECT_TRUE(samePixels(expectedAfterSave(read, held), back));
}

INSTANTIATE_TEST_SUITE_P(All, HostModuleRoundTrip, ::testing::ValuesIn(trips()), [](const auto& i) {
    const Trip& t = i.param;
    return std::string(kindName(t.kind)) + (t.via == FileType::Png ? "_Png_" : "_Pnm_") +
           (t.format == FORMAT_XWD_X11 ? "X11_" : "X10_") + std::to_string(t.depth);
});

TEST(HostModule, SavesBottomUpBitmapsTopRowFirst) {
    TempDir dir;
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
    EXPECT_EQ(xwdhost::load(dir.path(), bm).code, STATUS_OPEN_FAILED);
    ASSERT_TRUE(xwdhost::writeFile(dir.file("text.xwd"), {'h', 'e', 'l', 'l', 'o'}).ok());
    EXPECT_LT(xwdhost::readImage(dir.file("text.xwd"), bm).code, 0);
}

// ---- the corpus ---------------------------------------------------------------------------

struct CorpusRow {
    std::string file, reference;
    int tolerance = 0;
    int status = STATUS_SUCCESS;
};

std::vector<CorpusRow> corpusRows() {
    std::vector<CorpusRow> rows;
    std::ifstream tsv(std::string(HOST_CORPUS_DIR) + "/EXPECTED.tsv");
    std::string line;
    std::getline(tsv, line);  // column names
    while (std::getline(tsv, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        for (std::string col; std::getline(ss, col, '\t');) cols.push_back(col);
        if (cols.size() < 5) continue;
        rows.push_back({cols[0], cols[1], std::stoi(cols[2]), std::stoi(cols[4])});
    }
    if (rows.empty()) rows.push_back({});  // no corpus: one test that skips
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
    ASSERT_EQ(st.code, row.status) << xwdhost::describe(st);
    if (row.reference == "-") return;
    std::vector<uint8_t> ppm;
    ASSERT_TRUE(xwdhost::encodeNetpbm(decoded, FileType::Ppm, ppm).ok());
    Bitmap converted, reference;
    ASSERT_TRUE(xwdhost::decodeNetpbm(ppm.data(), ppm.size(), converted).ok());
    const Status rs = xwdhost::readImage(dir + row.reference, reference);
    ASSERT_TRUE(rs.ok()) << row.reference << ": " << xwdhost::describe(rs);
    EXPECT_TRUE(samePixels(reference, converted, row.tolerance));
}

INSTANTIATE_TEST_SUITE_P(All, HostCorpus, ::testing::ValuesIn(corpusRows()), [](const auto& i) {
    std::string name = i.param.file.empty() ? "NoCorpus" : i.param.file;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name + "_" + std::to_string(i.index);
});

}  // namespace
