// The load plan: one function per generation turns a converted header into a complete,
// immutable description of the load. Every header field that sizes a buffer, a loop or an
// offset is checked there, and every refusal of the file happens there, before the load takes
// any memory, makes a palette or reads a row. The load driver then only carries the plan out.
//
// Rows reach the host in one of two layouts:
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

// How a plane image orders its planes in the file.
enum class PlaneOrder {
    MostSignificantFirst,   // X11 XYPixmap
    LeastSignificantFirst,  // X10 XYFormat
};

struct RowPlan {
    RowKind kind;
    uint32_t width;
    uint32_t height;
    uint32_t lineLength;  // bytes of one line (Z formats) or one plane row (XY formats)
    uint32_t outLength;   // bytes of one delivered row
    uint32_t dataStart;   // file offset of the image data
    uint32_t planes;      // XY formats: plane count
    PlaneOrder planeOrder;
    uint32_t srcBits;     // Z formats: bits per pixel in the file
    uint32_t outBits;     // bits per pixel delivered (the depth that fltInfo announces)
    bool msbBytes;        // X11 byte_order MSBFirst
    bool normalisePlanes; // XY formats: plane rows are X11 bitmaps
    BitmapLayout bitmap;
};

enum class PaletteSource {
    None,          // TrueColor and DirectColor above 8 bits: no palette
    ColourMap,     // the file's colour map, entry i for pixel value i
    Masks,         // mask fields of each pixel value (TrueColor/DirectColor up to 8 bits)
    Grey,          // the kernel's grey palette of paletteBits
    Fixed,         // the kernel's fixed palette of paletteBits
    BlackOnWhite,  // two entries: 0 white, 1 black
};

// Where mask-described pixel values take their colours from.
struct PixelSource {
    bool used;             // rows or palette map pixel values through masks
    uint32_t redMask, greenMask, blueMask;
    bool throughColourMap; // TrueColor or DirectColor shown through the file's colour map
};

struct LoadPlan {
    Generation generation;
    uint32_t colourMapStart;  // header_size
    uint32_t colourCount;     // colour-map entries to read
    uint32_t entrySize;       // X11_ENTRY_SIZE or X10_ENTRY_SIZE
    PaletteSource palette;
    uint32_t paletteCount;    // ColourMap and Masks: palette entries (0 to 256)
    int32_t paletteBits;      // Grey and Fixed
    PixelSource pixels;
    RowPlan rows;
};

// The depth that rows are delivered at, and that fltInfo announces: pixmap_depth up to 8,
// else 32.
uint32_t x11DeliveredBits(uint32_t pixmapDepth);
// One X10 row (or one X10 plane row at planes 1) filled up to whole 32-bit units, in 32-bit
// arithmetic as fltInfo reports it; the plan refuses the sizes for which the sum wraps.
uint32_t x10LineLength(uint32_t width, uint32_t planes);

// Check the header and fill the plan; Refusal::None, or the rule that refuses the file (the
// entry point turns it into a status: statusOf).
Refusal planX11Load(const X11Header& header, LoadPlan* plan);
Refusal planX10Load(const X10Header& header, LoadPlan* plan);

// The pixel map of a plan whose pixels.used is set, once the colour map is in memory.
void buildPlanPixelMap(const LoadPlan& plan, const uint8_t* colourMap, PixelMap* map);

}  // namespace xwd
