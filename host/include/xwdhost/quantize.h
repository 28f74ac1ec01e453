// Reduction of a bitmap to a palette of at most 2^depth colours (depth 1 to 8):
//  - an indexed bitmap whose palette fits keeps its palette and indices;
//  - otherwise an image of at most 2^depth distinct colours gets exactly those colours, in the
//    order they are first met scanning rows top to bottom, left to right;
//  - otherwise depth 1 gives black and white by luminance (level 128 and above is white);
//  - otherwise depth 2 to 8 gives a median-cut palette (over the pixels' colours gathered in
//    cells of 4 x 4 x 4 levels) and Floyd-Steinberg dithering.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "xwdhost/bitmap.h"

namespace xwdhost {

struct Indexed {
    std::vector<Rgb> palette;      // at most 2^depth entries
    std::vector<uint8_t> indices;  // width * height, rows top to bottom
};

Indexed reduceColours(const Bitmap& source, int depth);

// Median cut: at most `maxColours` colours for the histogram (colour key, pixel count). Splits
// the box with the widest channel range at the count-weighted median of that channel; each
// colour is the count-weighted mean of its box.
std::vector<Rgb> medianCut(std::vector<std::pair<uint32_t, uint32_t>> histogram, size_t maxColours);

}  // namespace xwdhost
