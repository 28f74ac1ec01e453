// A minimal host for tests: probes and loads a file through the module's entry points,
// keeping every delivered row and the palette, and turns the result into RGB pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "xwdfilter/xwdfilter.h"

namespace testing_xwd {

struct RowEvent {
    int32_t flags;
    int32_t index;
    int32_t count;
    int32_t context;
    int32_t value;
};

struct Loaded {
    int32_t status = 0;
    ImageInfo info{};
    int32_t infoStatus = 0;
    bool paletteStored = false;
    std::vector<uint8_t> palette;  // blue, green, red, x per entry
    int32_t paletteCount = -1;     // -1: no palette
    std::vector<std::vector<uint8_t>> rows;  // each the row's bytes the host may take
    std::vector<RowEvent> events;
};

// Stops the load when it returns other than 1 for a row.
using RowVerdict = std::function<int32_t(int32_t rowIndex)>;

// fltInfo on a file (infoOfFile over the fault kernel).
int32_t describe(const std::string& path, ImageInfo* info);
Loaded load(const std::string& path, const RowVerdict& verdict = nullptr);

// Bytes of a row that the host takes for the announced bits per pixel.
uint32_t rowBytes(int32_t width, int32_t bitsPerPixel);

// Pixel x of a row at b bits per pixel, as RGB through the palette (b ≤ 8) or directly.
void pixelRgb(const Loaded& image, const std::vector<uint8_t>& row, int32_t x, uint8_t rgb[3]);
std::vector<uint8_t> toRgb(const Loaded& image);  // width x height x 3

}  // namespace testing_xwd
