// The layout stage: the smallest lossless colour type and depth for the pixels.
#include <algorithm>
#include <atomic>

#include "stages.h"

namespace xwdhost {
namespace pngwrite {
namespace {

// Smallest depth of 1, 2, 4 and 8 bits whose grey levels (multiples of 255 / (2^depth - 1))
// hold every level present.
int greyDepth(const bool present[256]) {
    for (int depth : {1, 2, 4}) {
        const int step = 255 / ((1 << depth) - 1);
        bool fits = true;
        for (int v = 0; v < 256 && fits; ++v) fits = !present[v] || v % step == 0;
        if (fits) return depth;
    }
    return 8;
}

int paletteDepth(size_t count) { return count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8; }

// What the pixels hold, as far as the layout cares.
struct ColourSummary {
    bool allGrey = true;     // every pixel grey
    bool levels[256] = {};   // the grey levels present (allGrey)
    size_t colours = 0;      // distinct colours, when not tooMany
    bool tooMany = false;    // above ColourSet::kLimit colours
};

void decide(Plan& plan, const ColourSummary& pixels) {
    PngLayout& l = plan.layout;
    const int gd = pixels.allGrey ? greyDepth(pixels.levels) : 99;
    const int pd = pixels.tooMany ? 99 : paletteDepth(pixels.colours);
    if (pixels.allGrey && gd <= pd) {
        l.colourType = PngColourType::Grey;
        l.bitDepth = gd;
    } else if (!pixels.tooMany) {
        l.colourType = PngColourType::Palette;
        l.bitDepth = pd;
    } else {
        l.colourType = PngColourType::Rgb;
        l.bitDepth = 8;
    }
    plan.greyStep = 255 / ((1 << l.bitDepth) - 1);
    for (int v = 0; v < 256; ++v) plan.greySample[v] = uint8_t(v / plan.greyStep);
    const int w = plan.bitmap->width;
    const bool rgb = l.colourType == PngColourType::Rgb;
    const size_t samples = size_t(w) * (rgb ? 3 : 1);
    plan.rowBytes = (samples * size_t(l.bitDepth) + 7) / 8;
    plan.filterBpp = rgb ? 3 : 1;
    plan.filter = l.colourType != PngColourType::Palette && l.bitDepth == 8 ? RowFilter::Adaptive
                                                                          : RowFilter::None;
}

void planIndexed(Plan& plan) {
    const Bitmap& bm = *plan.bitmap;
    bool used[256] = {};
    for (int32_t y = 0; y < bm.height; ++y) {
        const uint8_t* row = bm.row(y);
        if (bm.bitsPerPixel == 8)
            for (int32_t x = 0; x < bm.width; ++x) used[row[x]] = true;
        else
            for (int32_t x = 0; x < bm.width; ++x) used[packedGet(row, x, bm.bitsPerPixel)] = true;
    }
    auto colourOf = [&](size_t i) { return i < bm.palette.size() ? bm.palette[i] : Rgb{}; };
    std::vector<uint32_t> keys;
    ColourSummary pixels;
    for (size_t i = 0; i < 256; ++i) {
        if (!used[i]) continue;
        const Rgb c = colourOf(i);
        keys.push_back(rgbKey(c));
        if (c.r == c.g && c.g == c.b)
            pixels.levels[c.r] = true;
        else
            pixels.allGrey = false;
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    pixels.colours = keys.size();
    decide(plan, pixels);
    const bool palette = plan.layout.colourType == PngColourType::Palette;
    if (palette)
        for (uint32_t k : keys) plan.layout.palette.push_back(rgbFromKey(k));
    for (size_t i = 0; i < 256; ++i) {
        if (!used[i]) continue;
        const Rgb c = colourOf(i);
        plan.sampleOf[i] = !palette ? uint8_t(c.r / plan.greyStep)
                                    : uint8_t(std::lower_bound(keys.begin(), keys.end(), rgbKey(c)) -
                                              keys.begin());
    }
}

// What the pixels of some rows hold: the colours (up to ColourSet's limit), greys.
struct ColourScan {
    ColourSet colours;
    bool allGrey = true, many = false;
    bool levels[256] = {};
};

// Rows [y0, y1) into `scan`; stops early once the answer is RGB (`done`, shared).
void scanColours(const Bitmap& bm, int32_t y0, int32_t y1, ColourScan& scan,
                 std::atomic<bool>& done) {
    uint32_t previous = 0xFFFFFFFFu;  // no colour
    for (int32_t y = y0; y < y1; ++y) {
        if (done.load(std::memory_order_relaxed)) return;
        const uint8_t* p = bm.row(y);
        for (int32_t x = 0; x < bm.width; ++x, p += 4) {
            const uint32_t key = keyAt(p);
            if (key == previous) continue;
            previous = key;
            if (scan.allGrey) {
                if (p[0] == p[1] && p[1] == p[2])
                    scan.levels[p[2]] = true;
                else
                    scan.allGrey = false;
            }
            if (!scan.many && !scan.colours.insert(key)) scan.many = true;
            if (scan.many && !scan.allGrey) {
                done = true;
                return;
            }
        }
    }
}

// The colour count and grey test in bands of rows on `threads` threads, then merged: the
// answer depends on the pixels only. Rows still being loaded (`rows`) are scanned as they come:
// the first eighth on this thread, as an RGB picture is known within its first rows; the rest,
// still undecided (a palette or grey picture, which needs every row), in bands on `threads`.
bool planColour(Plan& plan, size_t threads, RowGate* rows) {
    const Bitmap& bm = *plan.bitmap;
    constexpr int32_t kBandRows = 64;
    std::atomic<bool> done{false}, missing{false};
    // Rows [y0, y1) into `scan`, as they come when they are still being loaded.
    auto scanBand = [&](int32_t y0, int32_t y1, ColourScan& scan) {
        for (int32_t y = y0; y < y1 && !done; y += kBandRows) {
            const int32_t end = std::min(y1, y + kBandRows);
            if (rows && !rows->waitRows(end)) {
                missing = true;
                return;
            }
            scanColours(bm, y, end, scan, done);
        }
    };
    const int32_t head = rows ? std::min(bm.height, std::max(kBandRows, bm.height / 8)) : 0;
    const size_t bands = std::max<size_t>(1, std::min<size_t>(threads, size_t((bm.height - head) / kBandRows)));
    std::vector<ColourScan> scans(bands + 1);  // [0]: the head
    scanBand(0, head, scans[0]);
    if (!done && !missing && head < bm.height) {
        onThreads(bands, [&](size_t t) {
            const int64_t span = bm.height - head;
            scanBand(head + int32_t(span * int64_t(t) / int64_t(bands)),
                     head + int32_t(span * int64_t(t + 1) / int64_t(bands)), scans[t + 1]);
        });
    }
    if (missing) return false;
    ColourScan& all = scans[0];
    for (size_t t = 1; t < scans.size() && !done; ++t) {
        const ColourScan& s = scans[t];
        all.allGrey = all.allGrey && s.allGrey;
        for (int v = 0; v < 256; ++v) all.levels[v] = all.levels[v] || s.levels[v];
        all.many = all.many || s.many;
        for (uint32_t k : s.colours.keys())
            if (!all.many && !all.colours.insert(k)) all.many = true;
    }
    if (done) all.many = true, all.allGrey = false;
    plan.colours = all.colours;
    ColourSummary pixels;
    pixels.allGrey = all.allGrey;
    std::copy(all.levels, all.levels + 256, pixels.levels);
    pixels.colours = plan.colours.size();
    pixels.tooMany = all.many;
    decide(plan, pixels);
    if (plan.layout.colourType == PngColourType::Palette) {
        std::vector<uint32_t> keys = plan.colours.keys();
        std::sort(keys.begin(), keys.end());
        for (size_t i = 0; i < keys.size(); ++i) {
            plan.colours.setValue(keys[i], uint8_t(i));
            plan.layout.palette.push_back(rgbFromKey(keys[i]));
        }
    }
    return true;
}

}  // namespace

Status makePlan(const Bitmap& bm, Plan& plan, size_t threads, RowGate* rows) {
    if (bm.width < 1 || bm.height < 1)
        return Status::fail(STATUS_BAD_FORMAT, "cannot write an empty picture as PNG");
    Status s = Bitmap::fits(bm.width, bm.height, bm.bitsPerPixel);
    if (!s.ok()) return s;
    if (bm.stride < paddedStride(bm.width, bm.bitsPerPixel) ||
        bm.data.size() / bm.stride < size_t(bm.height))
        return Status::fail(STATUS_BAD_POINTER, "bitmap smaller than its size");
    plan.bitmap = &bm;
    if (bm.indexed()) {
        if (rows && !rows->waitRows(bm.height)) return rowsMissing();  // and the palette
        planIndexed(plan);
    } else if (!planColour(plan, threads, rows)) {
        return rowsMissing();
    }
    return Status::success();
}

}  // namespace pngwrite

PngLayout choosePngLayout(const Bitmap& bitmap) {
    pngwrite::Plan plan;
    if (!pngwrite::makePlan(bitmap, plan, size_t(availableCores())).ok()) return PngLayout{};
    return plan.layout;
}

}  // namespace xwdhost
