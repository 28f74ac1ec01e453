// The row plan: every header field that sizes a buffer, a loop or an offset is checked here,
// in one place, before any image data is read or any row buffer is taken. The plan then tells
// the row decoders how a line of the file becomes a row in the host's layout:
//   - up to 8 bits per pixel: pixel values packed from the most significant bit of byte 0;
//   - above 8 bits: one 32-bit little-endian value per pixel, blue in bits 0-7, green 8-15,
//     red 16-23.
#pragma once

#include <cstdint>

#include "decode/pixels.h"
#include "xwd/header.h"

namespace xwd {

enum class RowKind {
    AsRead,     // the line is already in the host's layout
    Bitmap,     // bitmap line: unit and bit order brought to MSB-first, in place
    Nibbles,    // 4-bit pixels with the leftmost in the low nibble, swapped in place
    Swap32,     // big-endian 0xRRGGBB pixels, byte-swapped in place
    Repack,     // pixel values re-packed at the announced depth, into an output row
    MapPixels,  // mask-described pixels mapped to 32 bits, into an output row
    Planes,     // plane rows interleaved into an output row
};

struct RowPlan {
    RowKind kind;
    uint32_t width;
    uint32_t height;
    uint32_t lineLength;  // bytes of one line (Z formats) or one plane row (XY formats)
    uint32_t outLength;   // bytes of one delivered row
    uint32_t dataStart;   // file offset of the image data
    uint32_t planes;      // XY formats: plane count
    bool planesMsbFirst;  // XY formats: the first plane in the file is the most significant
    uint32_t srcBits;     // Z formats: bits per pixel in the file
    uint32_t outBits;     // bits per pixel delivered (the depth that fltInfo announces)
    bool msbBytes;        // X11 byte_order MSBFirst
    bool normalisePlanes; // XY formats: plane rows are X11 bitmaps
    BitmapLayout bitmap;
    bool throughColourMap; // TrueColor or DirectColor pixels are shown through the colour map
    PixelMap map;         // valid for MapPixels, and for Planes above 8 planes
};

// Offsets of the colour map's end, as a 64-bit value, for the 32-bit check.
uint64_t x11DataStart(const X11Header& header);
uint64_t x10DataStart(const X10Header& header);

// Check the layout and fill the plan; STATUS_SUCCESS or STATUS_BAD_FORMAT.
int32_t planX11Rows(const X11Header& header, RowPlan* plan);
int32_t planX10Rows(const X10Header& header, RowPlan* plan);

// Completes a plan that maps pixels through masks, once the colour map is in memory.
void attachColourMap(RowPlan* plan, const X11Header& header, const uint8_t* colourMap);

}  // namespace xwd
