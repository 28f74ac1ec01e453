// Every version of the C API's colour row conversions (consumers/capi/pixel_rows.h) against a
// conversion of each pixel written here, at every length around the vectors' widths and at
// unaligned addresses, with guard bytes after each row that no version may touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pixel_rows.h"
#include "noise.h"

namespace {

using xwdimage::ColourRows;

constexpr size_t kGuard = 40;

// The versions this build has and this CPU runs; the portable one always.
std::vector<const ColourRows*> versions() {
    std::vector<const ColourRows*> v = {&xwdimage::portableColourRows()};
    if (xwdimage::avx2ColourRows() != nullptr && xwdimage::cpuRunsAvx2())
        v.push_back(xwdimage::avx2ColourRows());
    return v;
}

TEST(PixelRows, EveryVersionThatThisBuildHasIsTested) {
    if (xwdimage::avx2ColourRows() == nullptr)
        std::fprintf(stderr,
                     "\n*** WARNING: this build has no AVX2 version; only the portable "
                     "one is tested ***\n\n");
    else if (!xwdimage::cpuRunsAvx2())
        std::fprintf(stderr,
                     "\n*** WARNING: this CPU does not run AVX2: the AVX2 version is NOT "
                     "tested here; run the tests on a CPU with AVX2 ***\n\n");
    for (const ColourRows* rows : versions()) std::printf("testing the %s version\n", rows->name);
    // The one the library uses is one of them.
    const ColourRows& best = xwdimage::colourRows();
    EXPECT_EQ(&best, versions().back());
}

// The caller's bytes of one delivered pixel (blue, green, red, unused), by hand.
std::vector<uint8_t> naive(const char* layout, const uint8_t* p) {
    const uint8_t b = p[0], g = p[1], r = p[2];
    const std::string l = layout;
    if (l == "BGRA8") return {b, g, r, 255};
    if (l == "RGBA8") return {r, g, b, 255};
    if (l == "RGB8") return {r, g, b};
    const uint8_t grey =
        r == g && g == b ? r : uint8_t((299u * r + 587u * g + 114u * b + 500u) / 1000u);
    return {grey};
}

TEST(PixelRows, EveryLayoutIsEachPixelConvertedOnItsOwn) {
    struct Layout {
        const char* name;
        void (*const ColourRows::*conversion)(const uint8_t*, uint8_t*, size_t);
        size_t bytes;
    };
    const Layout layouts[] = {{"BGRA8", &ColourRows::bgra, 4},
                              {"RGBA8", &ColourRows::rgba, 4},
                              {"RGB8", &ColourRows::rgb, 3},
                              {"GREY8", &ColourRows::grey, 1}};
    std::vector<size_t> widths;
    for (size_t w = 0; w <= 70; ++w) widths.push_back(w);
    widths.push_back(113);
    widths.push_back(3840);
    for (const ColourRows* rows : versions()) {
        SCOPED_TRACE(rows->name);
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(layout.name);
            for (const size_t w : widths)
                for (size_t misalign = 0; misalign < 4; ++misalign) {
                    SCOPED_TRACE("width " + std::to_string(w) + ", offset " +
                                 std::to_string(misalign));
                    std::vector<uint8_t> src = noise(4 * w + misalign, uint32_t(w * 7 + misalign));
                    // Grey pixels too, which GREY8 keeps as their level.
                    for (size_t x = 0; x < w; x += 5) {
                        uint8_t* p = src.data() + misalign + 4 * x;
                        p[1] = p[2] = p[0];
                    }
                    std::vector<uint8_t> dst(misalign + layout.bytes * w + kGuard, 0xa5);
                    (rows->*layout.conversion)(src.data() + misalign, dst.data() + misalign, w);
                    std::vector<uint8_t> want(dst.size(), 0xa5);
                    for (size_t x = 0; x < w; ++x) {
                        const std::vector<uint8_t> px =
                            naive(layout.name, src.data() + misalign + 4 * x);
                        std::copy(px.begin(), px.end(), want.begin() + misalign + layout.bytes * x);
                    }
                    const auto differs = std::mismatch(dst.begin(), dst.end(), want.begin()).first;
                    ASSERT_TRUE(differs == dst.end())
                        << "first difference at byte " << (differs - dst.begin()) - long(misalign);
                }
        }
    }
}

}  // namespace
