// Pixel-level work of the decoder: bitmap normalisation, nibble order, re-packing pixel values
// at the announced depth and mapping mask-described pixels to 32-bit blue-green-red values.
#pragma once

#include <cstdint>

namespace xwd {

// How a bitmap line (XYBitmap, an XYPixmap plane, a 1-bit ZPixmap) reaches MSB-first bits.
struct BitmapLayout {
    bool unitPass;       // reverse the bytes of every unit
    uint32_t unitBytes;  // 2 or 4 when unitPass
    uint32_t padBytes;
    bool reverseBits;    // LSBFirst bit order
};

void normaliseBitmapLine(uint8_t* line, uint32_t length, const BitmapLayout& layout);
void swapNibbles(uint8_t* line, uint32_t length);
void swapPixelBytes32(uint8_t* line, uint32_t pixels);

// Channels of up to this many bits are mapped through a table.
constexpr uint32_t MAX_TABLE_CHANNEL_BITS = 12;

// One colour channel of a mask-described pixel value.
struct ChannelMap {
    uint32_t shift;
    uint32_t width;                  // bits in the mask; 0 gives a channel of 0
    uint32_t fieldMask;              // (1 << width) - 1
    const uint8_t* colourMap;        // DirectColor: host-order colour entries, or null
    uint32_t colourCount;
    uint32_t componentOffset;        // offset of this channel's 16-bit component in an entry
    uint32_t entrySize;
    uint8_t table[1u << MAX_TABLE_CHANNEL_BITS];  // field value to 8 bits
};

struct PixelMap {
    ChannelMap red;
    ChannelMap green;
    ChannelMap blue;
    bool identity;  // masks 0xFF0000/0xFF00/0xFF, and any colour map gives every value back
};

// A 16-bit colour component becomes its high byte, as an X server with 8-bit channels drives
// the screen: components written as c x 257 and as c x 256 both give c.
inline uint8_t scaleComponent(uint16_t v) { return static_cast<uint8_t>(v >> 8); }

// True when the mask is 0 or one contiguous run of bits.
bool maskIsContiguous(uint32_t mask);

// Builds the map for the three masks (all zero means 0xFF0000/0xFF00/0xFF). colourMap is the
// X11 colour map in host order (DirectColor), or null.
void buildPixelMap(PixelMap* map, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                   const uint8_t* colourMap, uint32_t colourCount);

uint8_t mapWideChannel(const ChannelMap& channel, uint32_t field);

inline uint8_t mapChannel(const ChannelMap& c, uint32_t pixel) {
    const uint32_t field = (pixel >> c.shift) & c.fieldMask;
    return c.width <= MAX_TABLE_CHANNEL_BITS ? c.table[field] : mapWideChannel(c, field);
}

inline uint32_t mapPixel(const PixelMap& map, uint32_t pixel) {
    return (uint32_t{mapChannel(map.red, pixel)} << 16) |
           (uint32_t{mapChannel(map.green, pixel)} << 8) | mapChannel(map.blue, pixel);
}

// Reads pixel values of srcBits (4, 8, 16, 24 or 32) in the file's byte order.
void fetchPixels(const uint8_t* line, uint32_t srcBits, bool msbBytes, uint32_t first,
                 uint32_t count, uint32_t* values);

// Writes 32-bit little-endian blue-green-red pixels for mask-described source pixels of 16, 24
// or 32 bits.
void mapLine(const uint8_t* line, uint32_t srcBits, bool msbBytes, uint32_t width,
             const PixelMap& map, uint8_t* out);


// Re-packs source pixels of srcBits at outBits (1 to 8), keeping the low outBits of each.
void repackLine(const uint8_t* line, uint32_t srcBits, bool msbBytes, uint32_t width,
                uint32_t outBits, uint8_t* out, uint32_t outLength);

}  // namespace xwd
