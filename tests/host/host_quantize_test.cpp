// Colour reduction: exact palettes when the colours fit, median cut with dithering otherwise,
// black and white by luminance at 1 bit.
#include <gtest/gtest.h>

#include <set>

#include "fixtures.h"
#include "xwdhost/quantize.h"

namespace {

using namespace hosttest;

// A colour picture with exactly `n` distinct colours, spread over the image.
Bitmap withColours(size_t n, int32_t w = 23, int32_t h = 11) {
    Bitmap bm;
    EXPECT_TRUE(bm.allocate(w, h, 32).ok());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The index wraps at n, so the scan meets colours 0 to n - 1 in order before any
            // repeats. The default 23 by 11 picture has 253 pixels, so n must not exceed that or
            // some colours never appear.
            const uint32_t i = uint32_t(y * w + x) % uint32_t(n);
            // Blue holds i itself, which keeps up to 256 colours distinct even though red and
            // green wrap: i = 7 gives red 259 mod 256 = 3, green 642 mod 256 = 130, blue 7.
            bm.setPixel(x, y, Rgb{uint8_t(i * 37), uint8_t(i * 91 + 5), uint8_t(i)});
        }
    return bm;
}

// Turns a reduction back into a picture, so that results can be compared by colour and not by
// index. The indices are one per pixel, row after row without padding, whatever depth was asked
// for.
Bitmap apply(const Bitmap& src, const xwdhost::Indexed& r) {
    Bitmap out;
    EXPECT_TRUE(out.allocate(src.width, src.height, 8).ok());
    out.palette = r.palette;
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x)
            out.setIndex(x, y, r.indices[size_t(y) * size_t(src.width) + size_t(x)]);
    return out;
}

struct Exact {
    size_t colours;
    int depth;
};

void PrintTo(const Exact& c, std::ostream* os) { *os << c.colours << " colours in " << c.depth << " bits"; }

class HostReduceExact : public ::testing::TestWithParam<Exact> {};

TEST_P(HostReduceExact, KeepsEveryColourInFirstSeenOrder) {
    const Exact c = GetParam();
    const Bitmap src = withColours(c.colours);
    const xwdhost::Indexed r = xwdhost::reduceColours(src, c.depth);
    // The palette has just the colours in use and is not filled up to 2^depth: 17 colours at 8
    // bits give 17 entries.
    ASSERT_EQ(r.palette.size(), c.colours);
    EXPECT_TRUE(samePixels(src, apply(src, r)));
    // Pixel number i is the first to show colour i, so entry i must equal it. The 23 is the
    // default width of withColours: entry 24 is compared with x = 1, y = 1.
    for (size_t i = 0; i < c.colours; ++i)  // first met in scan order
        EXPECT_EQ(r.palette[i], src.pixel(int32_t(i % 23), int32_t(i / 23)));
}

// 2 colours in 1 bit and 16 in 4 bits fill the palette completely. The 1-bit cases also show that
// an exact fit wins over black and white, since withColours(2) contains neither.
INSTANTIATE_TEST_SUITE_P(All, HostReduceExact,
                         ::testing::Values(Exact{1, 1}, Exact{2, 1}, Exact{3, 4}, Exact{16, 4},
                                           Exact{17, 8}, Exact{253, 8}),
                         [](const auto& i) {
                             // Test names may hold only letters, digits and underscores, so the
                             // text of PrintTo, with its spaces, can't serve here.
                             return std::to_string(i.param.colours) + "In" + std::to_string(i.param.depth) + "Bits";
                         });

TEST(HostReduce, IndexedPictureWhosePaletteFitsKeepsIt) {
    const Bitmap src = makeImage(Kind::Palette16, 7, 3);
    const xwdhost::Indexed r = xwdhost::reduceColours(src, 8);
    // Comparing the whole palette also covers its order and any entry no pixel uses, which a
    // palette rebuilt from the pixels could lose.
    EXPECT_EQ(r.palette, src.palette);
    for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(r.indices[size_t(x)], src.index(x, 0));
}

TEST(HostReduce, OneBitIsBlackAndWhiteByLuminance) {
    Bitmap src;
    ASSERT_TRUE(src.allocate(4, 1, 32).ok());
    // Four colours can't fit two entries, so the exact path is ruled out. 127 and 128 sit on
    // either side of the threshold, and pure green must come out white although its plain channel
    // mean is only 85, which an unweighted average would turn black.
    const Rgb in[4] = {{0, 0, 0}, {127, 127, 127}, {128, 128, 128}, {0, 255, 0}};
    for (int32_t x = 0; x < 4; ++x) src.setPixel(x, 0, in[x]);
    const xwdhost::Indexed r = xwdhost::reduceColours(src, 1);
    ASSERT_EQ(r.palette.size(), 2u);
    const Rgb out[4] = {{0, 0, 0}, {0, 0, 0}, {255, 255, 255}, {255, 255, 255}};
    // Looked up through the palette, so the test holds whether black or white comes first.
    for (size_t x = 0; x < 4; ++x) EXPECT_EQ(r.palette[r.indices[x]], out[x]) << x;
}

struct Cut {
    Kind kind;
    int depth;
    int meanTolerance;  // largest allowed difference of the mean of a channel
};

void PrintTo(const Cut& c, std::ostream* os) { *os << kindName(c.kind) << " in " << c.depth << " bits"; }

class HostReduceMedianCut : public ::testing::TestWithParam<Cut> {};

TEST_P(HostReduceMedianCut, DithersToAFewColoursKeepingTheAverage) {
    const Cut c = GetParam();
    const Bitmap src = makeImage(c.kind, 113, 157);
    const xwdhost::Indexed r = xwdhost::reduceColours(src, c.depth);
    // At 4 bits this allows 8 to 16 colours. The lower bound catches a cut that stops splitting
    // too early.
    EXPECT_LE(r.palette.size(), size_t(1) << c.depth);
    EXPECT_GE(r.palette.size(), size_t(1) << (c.depth - 1));
    // First index: 0 for the source, 1 for the reduced picture. Second index: red, green, blue.
    double sum[2][3] = {};
    const Bitmap out = apply(src, r);
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
            const Rgb p = src.pixel(x, y), q = out.pixel(x, y);
            sum[0][0] += p.r, sum[0][1] += p.g, sum[0][2] += p.b;
            sum[1][0] += q.r, sum[1][1] += q.g, sum[1][2] += q.b;
        }
    const double n = double(src.width) * src.height;
    // Dithering changes single pixels but passes their error on, so only the mean over the picture
    // can be held to a tolerance.
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(sum[0][ch] / n, sum[1][ch] / n, c.meanTolerance) << ch;
}

// The tolerance widens as colours get fewer: for the same kind, 1 at 8 bits, 3 at 4 bits and 6 at
// 2 bits.
INSTANTIATE_TEST_SUITE_P(All, HostReduceMedianCut,
                         ::testing::Values(Cut{Kind::Colour, 8, 1}, Cut{Kind::Colour, 4, 3},
                                           Cut{Kind::Colour, 2, 6}, Cut{Kind::Grey, 4, 2},
                                           Cut{Kind::Palette256, 4, 3}),
                         [](const auto& i) {
                             return std::string(kindName(i.param.kind)) + std::to_string(i.param.depth);
                         });

TEST(HostMedianCut, FewColoursComeBackExactly) {
    // Each pair is a colour key, red in the high byte, and its weight.
    std::vector<std::pair<uint32_t, uint32_t>> histogram = {{0xff0000, 5}, {0x00ff00, 1}, {0x0000ff, 9}};
    const std::vector<Rgb> p = xwdhost::medianCut(histogram, 4);
    std::set<uint32_t> got;
    // A set, because the order of the returned colours is not part of what is tested.
    for (Rgb c : p) got.insert(xwdhost::rgbKey(c));
    EXPECT_EQ(got, (std::set<uint32_t>{0xff0000, 0x00ff00, 0x0000ff}));
    EXPECT_EQ(xwdhost::medianCut(histogram, 1).size(), 1u);
    EXPECT_TRUE(xwdhost::medianCut({}, 4).empty());
}

TEST(HostMedianCut, SplitsAtTheWeightedMedian) {
    // Two clusters of greys; two colours give one per cluster.
    std::vector<std::pair<uint32_t, uint32_t>> histogram = {
        {0x101010, 10}, {0x121212, 10}, {0xf0f0f0, 10}, {0xf2f2f2, 10}};
    // Each cluster weighs 20, so the cut falls between them. Each colour is the weighted mean of
    // its cluster: (0x10 * 10 + 0x12 * 10) / 20 = 0x11, and likewise 0xf1.
    const std::vector<Rgb> p = xwdhost::medianCut(histogram, 2);
    ASSERT_EQ(p.size(), 2u);
    std::set<uint32_t> got{xwdhost::rgbKey(p[0]), xwdhost::rgbKey(p[1])};
    EXPECT_EQ(got, (std::set<uint32_t>{0x111111, 0xf1f1f1}));
}

}  // namespace
