/*
 * Turns a picture into palette indices with at most 2^depth colours. reduceColours sizes the index
 * array, then tries to keep the source's palette, then to list its exact colours; only when both
 * give up does it take black and white or a dithered median cut. A strategy that gives up may
 * leave some indices written, and the next one overwrites them all. The median cut sees no pixels,
 * only colours with their counts, and dithering then goes back to the pixels with the finished
 * palette.
 */
#include "xwdhost/quantize.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace xwdhost {
namespace {

using Entry = std::pair<uint32_t, uint32_t>;  // colour key, pixel count

int channel(uint32_t key, int c) { return int(key >> (16 - 8 * c)) & 0xff; }

// A half-open range of the entry vector. Splitting a box reorders entries inside its own range
// only, so the other boxes stay valid.
struct Box {
    size_t begin, end;
    int widest = 0;  // channel 0 red, 1 green, 2 blue
    int range = 0;
};

// On equal spreads the earlier channel wins: a grey ramp is cut along red.
Box makeBox(const std::vector<Entry>& e, size_t begin, size_t end) {
    Box box{begin, end};
    for (int c = 0; c < 3; ++c) {
        int lo = 255, hi = 0;
        for (size_t i = begin; i < end; ++i) {
            lo = std::min(lo, channel(e[i].first, c));
            hi = std::max(hi, channel(e[i].first, c));
        }
        if (hi - lo > box.range) {
            box.range = hi - lo;
            box.widest = c;
        }
    }
    return box;
}

// The mean weighted by pixel count, rounded to nearest: 10 three times and 20 once give (50 + 2) /
// 4 = 13.
Rgb mean(const std::vector<Entry>& e, const Box& box) {
    uint64_t sum[3] = {0, 0, 0}, total = 0;
    for (size_t i = box.begin; i < box.end; ++i) {
        for (int c = 0; c < 3; ++c) sum[c] += uint64_t(channel(e[i].first, c)) * e[i].second;
        total += e[i].second;
    }
    if (total == 0) total = 1;
    auto avg = [&](int c) { return uint8_t((sum[c] + total / 2) / total); };
    return Rgb{avg(0), avg(1), avg(2)};
}

int clampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Nearest palette colour, looked up once per cell of a 64 x 64 x 64 grid (the cell's centre
// stands for the cell): the error diffusion carries the difference to the exact colour on.
class Nearest {
public:
    explicit Nearest(const std::vector<Rgb>& palette) : palette_(palette), cell_(size_t(1) << 18, kUnset) {}
    uint8_t operator()(Rgb c) {
        const size_t cell = size_t(c.r >> 2) << 12 | size_t(c.g >> 2) << 6 | size_t(c.b >> 2);
        if (cell_[cell] != kUnset) return uint8_t(cell_[cell]);
        // The middle of the cell's four values: 13 becomes 12 + 2 = 14, standing for 12 to 15.
        const int r = (c.r & ~3) + 2, g = (c.g & ~3) + 2, b = (c.b & ~3) + 2;
        int best = 0, bestDistance = 1 << 30;
        for (size_t i = 0; i < palette_.size(); ++i) {
            const int dr = r - palette_[i].r, dg = g - palette_[i].g, db = b - palette_[i].b;
            const int d = dr * dr + dg * dg + db * db;
            // Strictly less, so the lowest index wins a tie.
            if (d < bestDistance) {
                bestDistance = d;
                best = int(i);
            }
        }
        cell_[cell] = uint16_t(best);
        return uint8_t(best);
    }

private:
    // Outside the range of a uint8_t index, so a stored result is not taken for an empty cell.
    static constexpr uint16_t kUnset = 0xffff;
    const std::vector<Rgb>& palette_;
    std::vector<uint16_t> cell_;
};

// Floyd-Steinberg, rows left to right: 7/16 right, 3/16 below left, 5/16 below, 1/16 below right.
void dither(const Bitmap& src, const std::vector<Rgb>& palette, std::vector<uint8_t>& indices) {
    Nearest nearest(palette);
    const size_t w = size_t(src.width);
    // Errors in sixteenths, divided only when read, so the four shares of an error add up exactly.
    // Pixel x lives at x + 1: the spare entry at each end takes what falls outside the row.
    std::vector<std::array<int, 3>> here(w + 2), below(w + 2);
    for (int32_t y = 0; y < src.height; ++y) {
        // After the swap this holds the errors of a row already used up, which must not be added
        // again.
        std::fill(below.begin(), below.end(), std::array<int, 3>{0, 0, 0});
        for (size_t x = 0; x < w; ++x) {
            const Rgb p = src.pixel(int32_t(x), y);
            const int want[3] = {clampByte(p.r + here[x + 1][0] / 16),
                                 clampByte(p.g + here[x + 1][1] / 16),
                                 clampByte(p.b + here[x + 1][2] / 16)};
            const uint8_t i = nearest(Rgb{uint8_t(want[0]), uint8_t(want[1]), uint8_t(want[2])});
            indices[size_t(y) * w + x] = i;
            const int got[3] = {palette[i].r, palette[i].g, palette[i].b};
            for (int c = 0; c < 3; ++c) {
                // Measured from the clamped colour, so what lies beyond 0 to 255 is dropped and
                // cannot pile up from pixel to pixel.
                const int err = want[c] - got[c];
                here[x + 2][c] += err * 7;
                below[x][c] += err * 3;
                below[x + 1][c] += err * 5;
                below[x + 2][c] += err;
            }
        }
        std::swap(here, below);
    }
}

}  // namespace

// Cuts the box with the widest channel until there are maxColours boxes or nothing is left to cut,
// so the palette may be smaller. The entries are taken by value because they are sorted in place.
std::vector<Rgb> medianCut(std::vector<Entry> e, size_t maxColours) {
    std::vector<Rgb> out;
    if (e.empty() || maxColours == 0) return out;
    std::vector<Box> boxes{makeBox(e, 0, e.size())};
    while (boxes.size() < maxColours) {
        // The box count means that none was found.
        size_t pick = boxes.size();
        for (size_t b = 0; b < boxes.size(); ++b)
            if (boxes[b].range > 0 && (pick == boxes.size() || boxes[b].range > boxes[pick].range))
                pick = b;
        if (pick == boxes.size()) break;  // every box holds one colour
        // A copy, since its end is still needed after boxes[pick] is overwritten.
        const Box box = boxes[pick];
        const int c = box.widest;
        // Ties are broken by the whole key, so the palette does not depend on how std::sort leaves
        // equal elements.
        std::sort(e.begin() + std::ptrdiff_t(box.begin), e.begin() + std::ptrdiff_t(box.end),
                  [c](const Entry& a, const Entry& b) {
                      const int ca = channel(a.first, c), cb = channel(b.first, c);
                      return ca != cb ? ca < cb : a.first < b.first;
                  });
        uint64_t total = 0, seen = 0;
        for (size_t i = box.begin; i < box.end; ++i) total += e[i].second;
        size_t split = box.begin + 1;
        // Cuts after the entry that brings the count to half of the pixels: counts 1, 5, 2 reach 6
        // of 8 at the second, giving halves of two entries and one. With 1, 9 the cut would fall
        // at the end and is moved back by one.
        for (size_t i = box.begin; i < box.end; ++i) {
            seen += e[i].second;
            if (seen * 2 >= total) {
                split = i + 1;
                break;
            }
        }
        // Both halves keep at least one colour.
        if (split >= box.end) split = box.end - 1;
        boxes[pick] = makeBox(e, box.begin, split);
        boxes.push_back(makeBox(e, split, box.end));
    }
    for (const Box& box : boxes) out.push_back(mean(e, box));
    return out;
}

namespace {

// The four strategies of reduceColours, tried in this order; each of the first two gives up
// (false) when the picture does not fit it.

// An indexed bitmap whose palette fits keeps its palette and indices.
bool keepPalette(const Bitmap& src, size_t maxColours, Indexed& out) {
    if (!src.indexed() || src.palette.size() > maxColours) return false;
    const size_t w = size_t(src.width), h = size_t(src.height);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const uint32_t i = src.index(int32_t(x), int32_t(y));
            if (i >= src.palette.size()) return false;
            out.indices[y * w + x] = uint8_t(i);
        }
    // Set only once every index has proved to lie inside the palette; a stray one sends the
    // picture to exactColours.
    out.palette = src.palette;
    return true;
}

// At most maxColours distinct colours: exactly those, in the order first met.
bool exactColours(const Bitmap& src, size_t maxColours, Indexed& out) {
    const size_t w = size_t(src.width), h = size_t(src.height);
    // Two passes: the first gathers colours and stops at one too many, the second writes the
    // indices.
    std::unordered_map<uint32_t, uint8_t> slot;
    std::vector<Rgb> palette;
    for (size_t y = 0; y < h && slot.size() <= maxColours; ++y)
        for (size_t x = 0; x < w; ++x) {
            const uint32_t key = rgbKey(src.pixel(int32_t(x), int32_t(y)));
            // With 256 colours allowed, the 257th slot number wraps to 0, but the map is then over
            // the limit and is given up.
            if (slot.emplace(key, uint8_t(slot.size())).second) {
                if (slot.size() > maxColours) break;
                palette.push_back(rgbFromKey(key));
            }
        }
    if (slot.size() > maxColours) return false;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            out.indices[y * w + x] = slot[rgbKey(src.pixel(int32_t(x), int32_t(y)))];
    out.palette = std::move(palette);
    return true;
}

// Depth 1: black and white by luminance, 128 and above white.
void blackAndWhite(const Bitmap& src, Indexed& out) {
    const size_t w = size_t(src.width), h = size_t(src.height);
    // In this order the result of the comparison below is itself the index.
    out.palette = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            out.indices[y * w + x] = luminance(src.pixel(int32_t(x), int32_t(y))) >= 128;
}

// Depth 2 to 8: a median-cut palette over a histogram of cells of a 64 x 64 x 64 grid, each
// standing for the mean of its pixels' colours, and Floyd-Steinberg dithering.
void medianCutDithered(const Bitmap& src, size_t maxColours, Indexed& out) {
    const size_t w = size_t(src.width), h = size_t(src.height);
    struct Cell {
        uint32_t count = 0;
        // 64 bits, as a sum of 32 would overflow after some 16.8 million pixels of 255 in one
        // cell.
        uint64_t r = 0, g = 0, b = 0;
    };
    std::vector<Cell> cells(size_t(1) << 18);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const Rgb c = src.pixel(int32_t(x), int32_t(y));
            Cell& cell = cells[size_t(c.r >> 2) << 12 | size_t(c.g >> 2) << 6 | size_t(c.b >> 2)];
            ++cell.count;
            cell.r += c.r, cell.g += c.g, cell.b += c.b;
        }
    std::vector<Entry> histogram;
    for (const Cell& cell : cells)
        if (cell.count) {
            // The rounded mean stays inside its cell, so no two histogram entries share a key.
            auto avg = [&](uint64_t sum) { return uint8_t((sum + cell.count / 2) / cell.count); };
            histogram.emplace_back(rgbKey(Rgb{avg(cell.r), avg(cell.g), avg(cell.b)}), cell.count);
        }
    cells = {};
    out.palette = medianCut(std::move(histogram), maxColours);
    dither(src, out.palette, out.indices);
}

}  // namespace

// Depth 8 gives 256 colours, the most that the one-byte indices can number.
Indexed reduceColours(const Bitmap& src, int depth) {
    Indexed out;
    const size_t maxColours = size_t(1) << depth;
    out.indices.assign(size_t(src.width) * size_t(src.height), 0);
    if (keepPalette(src, maxColours, out) || exactColours(src, maxColours, out)) return out;
    if (depth == 1)
        blackAndWhite(src, out);
    else
        medianCutDithered(src, maxColours, out);
    return out;
}

}  // namespace xwdhost
