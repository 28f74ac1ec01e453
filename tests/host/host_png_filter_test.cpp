// The PNG writer's filter stage against a second, naive implementation written from the
// format's definition of the five filters: each filtered row made whole, its signed bytes'
// magnitudes summed, the smallest sum taken, the lowest filter number on a tie. Every loop the
// build and processor have (portable, SSE2, AVX2) must write the same bytes for rows of every
// pixel size, of widths around the vector sizes and their tails, and of contents that tie.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "stages.h"

namespace {

using xwdhost::pngwrite::FilterPath;
using xwdhost::pngwrite::RowFilter;

int paethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// The filter byte and the filtered row, as the format defines them.
std::vector<uint8_t> referenceFilter(const std::vector<uint8_t>& prev, const std::vector<uint8_t>& cur,
                                     size_t bpp) {
    const size_t n = cur.size();
    std::vector<uint8_t> rows[5];
    for (int type = 0; type < 5; ++type) {
        for (size_t i = 0; i < n; ++i) {
            const int x = cur[i], b = prev[i];
            const int a = i >= bpp ? cur[i - bpp] : 0;
            const int c = i >= bpp ? prev[i - bpp] : 0;
            const int predictor[5] = {0, a, b, (a + b) / 2, paethPredictor(a, b, c)};
            rows[type].push_back(uint8_t((x - predictor[type]) & 0xFF));
        }
    }
    int bestType = 0;
    long bestSum = -1;
    for (int type = 0; type < 5; ++type) {
        long sum = 0;
        for (uint8_t v : rows[type]) sum += v < 128 ? v : 256 - v;
        if (bestSum < 0 || sum < bestSum) bestSum = sum, bestType = type;
    }
    std::vector<uint8_t> out(n + 1);
    out[0] = uint8_t(bestType);
    for (size_t i = 0; i < n; ++i) out[i + 1] = rows[bestType][i];
    return out;
}

struct PathCase {
    FilterPath path;
    const char* name;
};
const PathCase kPaths[] = {{FilterPath::Best, "best"},
                           {FilterPath::Portable, "portable"},
                           {FilterPath::Sse2, "sse2"},
                           {FilterPath::Avx2, "avx2"}};

// filterRow on every available path against the reference; the first difference in words.
::testing::AssertionResult filtersLikeReference(const std::vector<uint8_t>& prev,
                                                const std::vector<uint8_t>& cur, int bpp) {
    const std::vector<uint8_t> want = referenceFilter(prev, cur, size_t(bpp));
    for (const PathCase& p : kPaths) {
        if (!xwdhost::pngwrite::filterPathAvailable(p.path)) continue;
        // A guard byte past the row catches writes beyond it.
        std::vector<uint8_t> got(cur.size() + 2, 0xA5);
        xwdhost::pngwrite::filterRow(prev.data(), cur.data(), cur.size(), bpp, RowFilter::Adaptive,
                                     got.data(), p.path);
        if (got.back() != 0xA5)
            return ::testing::AssertionFailure() << p.name << ": wrote past the row";
        got.pop_back();
        if (got[0] != want[0])
            return ::testing::AssertionFailure()
                   << p.name << ": filter " << int(got[0]) << ", want " << int(want[0]);
        for (size_t i = 1; i < want.size(); ++i)
            if (got[i] != want[i])
                return ::testing::AssertionFailure() << p.name << ": filter " << int(want[0]) << " byte "
                                                     << i - 1 << " is " << int(got[i]) << ", want "
                                                     << int(want[i]);
    }
    return ::testing::AssertionSuccess();
}

// Rows of one kind: `row(i, n, rng)` gives byte i of a row of n bytes.
struct RowKind {
    const char* name;
    uint8_t (*byte)(size_t i, size_t n, std::mt19937& rng);
};
const RowKind kKinds[] = {
    {"random", [](size_t, size_t, std::mt19937& rng) { return uint8_t(rng()); }},
    {"flat", [](size_t, size_t, std::mt19937&) { return uint8_t(77); }},
    {"zeros", [](size_t, size_t, std::mt19937&) { return uint8_t(0); }},
    {"gradient", [](size_t i, size_t, std::mt19937& rng) { return uint8_t(i * 3 + rng() % 3); }},
    // Steps between the extremes: differences of 255 and 128 (magnitudes 1 and 128).
    {"edges", [](size_t i, size_t, std::mt19937& rng) {
         static const uint8_t levels[4] = {0, 255, 128, 127};
         return levels[(i / 5 + rng() % 2) % 4];
     }},
    // Bytes of 0 and 1 only: the filters' sums often tie.
    {"sparse", [](size_t, size_t, std::mt19937& rng) { return uint8_t(rng() % 7 == 0); }},
};

TEST(HostPngFilter, EveryPathChoosesAndWritesLikeTheReference) {
    const size_t widths[] = {1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 18, 19, 31, 32, 33, 34, 35,
                             47, 48, 49, 63, 64, 65, 66, 67, 95, 96, 97, 113, 157, 1001, 11520};
    std::mt19937 rng(113);
    for (int bpp : {1, 2, 3, 4, 6, 8})
        for (size_t n : widths)
            for (const RowKind& up : kKinds)
                for (const RowKind& now : kKinds) {
                    std::vector<uint8_t> prev(n), cur(n);
                    for (size_t i = 0; i < n; ++i) prev[i] = up.byte(i, n, rng);
                    for (size_t i = 0; i < n; ++i) cur[i] = now.byte(i, n, rng);
                    EXPECT_TRUE(filtersLikeReference(prev, cur, bpp))
                        << "bpp " << bpp << ", " << n << " bytes, " << now.name << " under " << up.name;
                }
}

// Ties worked out by hand: the lowest filter number wins.
TEST(HostPngFilter, TiesGoToTheFirstFilter) {
    for (const PathCase& p : kPaths) {
        if (!xwdhost::pngwrite::filterPathAvailable(p.path)) continue;
        for (int bpp : {1, 3, 4}) {
            for (size_t n : {size_t(8), size_t(40), size_t(113), size_t(3840)}) {
                std::vector<uint8_t> out(n + 1);
                // All zeros: every filter sums to 0, so None.
                std::vector<uint8_t> zeros(n, 0);
                xwdhost::pngwrite::filterRow(zeros.data(), zeros.data(), n, bpp, RowFilter::Adaptive,
                                             out.data(), p.path);
                EXPECT_EQ(out[0], 0) << p.name << " zeros, bpp " << bpp << ", " << n;
                // Fives under a row of fives whose first pixel is zero: Sub, Up, Average and
                // Paeth all sum to 5 x bpp (only the first pixel is not predicted), None to
                // 5 x n, so Sub.
                std::vector<uint8_t> cur(n, 5), prev(n, 5);
                for (int i = 0; i < bpp; ++i) prev[size_t(i)] = 0;
                xwdhost::pngwrite::filterRow(prev.data(), cur.data(), n, bpp, RowFilter::Adaptive,
                                             out.data(), p.path);
                EXPECT_EQ(out[0], 1) << p.name << " fives, bpp " << bpp << ", " << n;
                // The same row under itself: Up sums to 0 and is the only filter to.
                xwdhost::pngwrite::filterRow(cur.data(), cur.data(), n, bpp, RowFilter::Adaptive,
                                             out.data(), p.path);
                EXPECT_EQ(out[0], 2) << p.name << " fives under fives, bpp " << bpp << ", " << n;
            }
        }
    }
}

TEST(HostPngFilter, UnfilteredRowsAreCopied) {
    const std::vector<uint8_t> prev(13, 200), cur = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 255, 254, 253};
    std::vector<uint8_t> out(cur.size() + 1, 0xA5);
    xwdhost::pngwrite::filterRow(prev.data(), cur.data(), cur.size(), 1, RowFilter::None, out.data());
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end()), cur);
}

}  // namespace
