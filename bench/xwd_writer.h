// A small writer of synthetic XWD files for the benchmarks. Headers and colour entries are
// written big-endian, as every XWD file holds them; the image lines come from a callback, so
// that files far larger than memory can be produced line by line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace xwdbench {

// The fields of an X11 header in file order, except header_size, which the writer works out
// from the window name (100 bytes, the name and its terminating zero).
struct X11Fields {
    uint32_t pixmapFormat = 2;  // 0 XYBitmap, 1 XYPixmap, 2 ZPixmap
    uint32_t depth = 24;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t xoffset = 0;
    uint32_t byteOrder = 0;  // 0 LSBFirst, 1 MSBFirst
    uint32_t bitmapUnit = 32;
    uint32_t bitOrder = 0;  // 0 LSBFirst, 1 MSBFirst
    uint32_t bitmapPad = 32;
    uint32_t bitsPerPixel = 32;
    uint32_t bytesPerLine = 0;
    uint32_t visualClass = 4;  // TrueColor
    uint32_t redMask = 0;
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
    uint32_t bitsPerRgb = 8;
    uint32_t colormapEntries = 0;
    // ncolors is the size of `colours` below.
    std::string windowName = "xwd-bench";
};

// The fields of an X10 header; header_size and window_ncolors come from the name and colours.
struct X10Fields {
    uint32_t displayType = 3;  // colour
    uint32_t displayPlanes = 8;
    uint32_t pixmapFormat = 1;  // 0 XYFormat, 1 ZFormat
    uint32_t width = 0;
    uint32_t height = 0;
    std::string windowName = "xwd-bench";
};

// One colour entry; components are 16 bits.
struct Colour {
    uint32_t pixel;
    uint16_t red;
    uint16_t green;
    uint16_t blue;
};

// Fills line `index` (0 to lineCount - 1) of the image data, `length` bytes.
using LineSource = std::function<void(uint32_t index, uint8_t* line, uint32_t length)>;

struct ImageData {
    uint32_t lineLength = 0;
    uint32_t lineCount = 0;
    LineSource fill;
};

// Offset of the image data in a file written by the functions below.
uint64_t x11DataOffset(const X11Fields& fields, size_t colourCount);
uint64_t x10DataOffset(const X10Fields& fields, size_t colourCount);

// The bytes in front of the image data: header, window name and colour map.
std::vector<uint8_t> x11Head(const X11Fields& fields, const std::vector<Colour>& colours);
std::vector<uint8_t> x10Head(const X10Fields& fields, const std::vector<Colour>& colours);

// True when `path` exists, has `size` bytes and begins with `head`: a file written earlier
// from the same description.
bool sameFile(const std::string& path, const std::vector<uint8_t>& head, uint64_t size);

// Write the file; false (with errno set by the C library) when it cannot be written.
bool writeX11(const std::string& path, const X11Fields& fields, const std::vector<Colour>& colours,
              const ImageData& data);
bool writeX10(const std::string& path, const X10Fields& fields, const std::vector<Colour>& colours,
              const ImageData& data);

}  // namespace xwdbench
