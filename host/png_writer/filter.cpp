// The filter stage. Adaptive: of the five filters, the one whose bytes, taken as signed, have
// the smallest sum of magnitudes (libpng's heuristic); the first on a tie. The filters read the
// unfiltered rows only, so each loop stands alone and vectorises.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "stages.h"

namespace xwdhost {
namespace pngwrite {
namespace {

// A filtered byte taken as signed, its magnitude.
inline unsigned magnitude(uint8_t v) { return unsigned(std::abs(int(int8_t(v)))); }

// Paeth's predictor without branches, so that the loop vectorises.
inline uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int bc = pb <= pc ? b : c;
    return uint8_t(pa <= pb && pa <= pc ? a : bc);
}

}  // namespace

void filterRow(const uint8_t* prev, const uint8_t* cur, size_t n, int bpp, RowFilter filter,
               uint8_t* out, uint8_t* scratch) {
    if (filter == RowFilter::None) {
        out[0] = 0;
        std::memcpy(out + 1, cur, n);
        return;
    }
    const size_t b = std::min(size_t(bpp), n);
    uint8_t* trial = scratch;
    uint8_t* kept = scratch + n;
    uint64_t best = 0;
    for (size_t i = 0; i < n; ++i) best += magnitude(cur[i]);
    int bestType = 0;
    const uint8_t* bestRow = cur;
    auto consider = [&](int type) {
        uint64_t sum = 0;
        for (size_t i = 0; i < n; ++i) sum += magnitude(trial[i]);
        if (sum < best) {
            best = sum;
            bestType = type;
            bestRow = trial;
            std::swap(trial, kept);
        }
    };
    std::memcpy(trial, cur, b);
    for (size_t i = b; i < n; ++i) trial[i] = uint8_t(cur[i] - cur[i - b]);
    consider(1);
    for (size_t i = 0; i < n; ++i) trial[i] = uint8_t(cur[i] - prev[i]);
    consider(2);
    for (size_t i = 0; i < b; ++i) trial[i] = uint8_t(cur[i] - (prev[i] >> 1));
    for (size_t i = b; i < n; ++i) trial[i] = uint8_t(cur[i] - ((unsigned(cur[i - b]) + prev[i]) >> 1));
    consider(3);
    for (size_t i = 0; i < b; ++i) trial[i] = uint8_t(cur[i] - prev[i]);  // paeth(0, up, 0) is up
    for (size_t i = b; i < n; ++i) trial[i] = uint8_t(cur[i] - paeth(cur[i - b], prev[i], prev[i - b]));
    consider(4);
    out[0] = uint8_t(bestType);
    std::memcpy(out + 1, bestRow, n);
}

}  // namespace pngwrite
}  // namespace xwdhost
