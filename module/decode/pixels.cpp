#include "decode/pixels.h"

#include <cstring>

#include "decode/vector_ops.h"
#include "xwd/header.h"


namespace xwd {

void normaliseBitmapLine(uint8_t* line, uint32_t length, const BitmapLayout& layout) {
    if (layout.unitPass) {
        const uint32_t unit = layout.unitBytes;
        uint32_t p = 0;
        for (; p + unit <= length; p += unit) {
            if (unit == 2) {
                const uint8_t t = line[p];
                line[p] = line[p + 1];
                line[p + 1] = t;
            } else {
                uint8_t t = line[p];
                line[p] = line[p + 3];
                line[p + 3] = t;
                t = line[p + 1];
                line[p + 1] = line[p + 2];
                line[p + 2] = t;
            }
        }
        // A partial last unit exists only when the pad is smaller than the unit. Its bytes are
        // handled within the last four bytes of the line: the unit-minus-pad bytes starting
        // four bytes from the end are reversed. Lines of fewer than four bytes stay as read.
        if (p < length && length >= 4 && unit > layout.padBytes) {
            const uint32_t count = unit - layout.padBytes;
            uint8_t* first = line + (length - 4);
            for (uint32_t i = 0; i < count / 2; ++i) {
                const uint8_t t = first[i];
                first[i] = first[count - 1 - i];
                first[count - 1 - i] = t;
            }
        }
    }
    if (layout.reverseBits) reverseBits(line, length);
}

// Eight bytes at a time in a 64-bit word, which the compiler turns into a vector loop of two
// shifts, two masks and an or; a loop over bytes became four dependent byte additions per step.
void swapNibbles(uint8_t* line, uint32_t length) {
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t v;
        std::memcpy(&v, line + i, 8);
        v = ((v << 4) & 0xF0F0F0F0F0F0F0F0u) | ((v >> 4) & 0x0F0F0F0F0F0F0F0Fu);
        std::memcpy(line + i, &v, 8);
    }
    for (; i < length; ++i) line[i] = static_cast<uint8_t>((line[i] << 4) | (line[i] >> 4));
}

void swapPixelBytes32(uint8_t* line, uint32_t pixels) { swapBytes32(line, pixels); }

bool maskIsContiguous(uint32_t mask) {
    if (mask == 0) return true;
    while ((mask & 1u) == 0) mask >>= 1;
    return (mask & (mask + 1u)) == 0;  // a run of ones from bit 0 (all ones included)
}

namespace {

uint32_t lowestBit(uint32_t mask) {
    uint32_t shift = 0;
    while (shift < 31 && ((mask >> shift) & 1u) == 0) ++shift;
    return shift;
}

uint32_t bitCount(uint32_t mask) {
    uint32_t n = 0;
    for (; mask != 0; mask &= mask - 1) ++n;
    return n;
}

// A field of `width` bits scaled to 8 bits, rounded to the nearest value.
uint8_t scaleField(uint32_t value, uint32_t width) {
    if (width == 8) return static_cast<uint8_t>(value);
    const uint64_t maxValue = (uint64_t{1} << width) - 1;
    return static_cast<uint8_t>((uint64_t{value} * 255u * 2u + maxValue) / (2u * maxValue));
}

uint8_t channelFromField(const ChannelMap& c, uint32_t field) {
    if (c.colourMap != nullptr && field < c.colourCount) {
        uint16_t component;
        std::memcpy(&component, c.colourMap + field * c.entrySize + c.componentOffset, 2);
        return scaleComponent(component);
    }
    return scaleField(field, c.width);
}

void buildChannel(ChannelMap* c, uint32_t mask, const uint8_t* colourMap, uint32_t colourCount,
                  uint32_t componentOffset) {
    c->shift = lowestBit(mask);
    c->width = bitCount(mask);
    c->fieldMask = c->width >= 32 ? 0xFFFFFFFFu : (1u << c->width) - 1;
    c->table[0] = 0;
    c->colourMap = colourMap;
    c->colourCount = colourCount;
    c->componentOffset = componentOffset;
    c->entrySize = X11_ENTRY_SIZE;
    if (c->width == 0 || c->width > MAX_TABLE_CHANNEL_BITS) return;
    const uint32_t values = 1u << c->width;
    for (uint32_t v = 0; v < values; ++v) c->table[v] = channelFromField(*c, v);
}

// An 8-bit channel whose table gives every value back, as a colour map of v x 257 does.
bool channelIsIdentity(const ChannelMap& c) {
    if (c.width != 8) return false;
    for (uint32_t v = 0; v < 256; ++v)
        if (c.table[v] != v) return false;
    return true;
}

}  // namespace

uint8_t mapWideChannel(const ChannelMap& c, uint32_t field) { return channelFromField(c, field); }

void buildPixelMap(PixelMap* map, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                   const uint8_t* colourMap, uint32_t colourCount) {
    if (redMask == 0 && greenMask == 0 && blueMask == 0) {
        redMask = 0xFF0000u;
        greenMask = 0xFF00u;
        blueMask = 0xFFu;
    }
    if (colourCount == 0) colourMap = nullptr;
    buildChannel(&map->red, redMask, colourMap, colourCount, X11_RED_OFFSET);
    buildChannel(&map->green, greenMask, colourMap, colourCount, X11_RED_OFFSET + 2);
    buildChannel(&map->blue, blueMask, colourMap, colourCount, X11_RED_OFFSET + 4);
    map->identity = redMask == 0xFF0000u && greenMask == 0xFF00u && blueMask == 0xFFu &&
                    channelIsIdentity(map->red) && channelIsIdentity(map->green) &&
                    channelIsIdentity(map->blue);
}

void fetchPixels(const uint8_t* line, uint32_t srcBits, bool msbBytes, uint32_t first,
                 uint32_t count, uint32_t* values) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t x = first + i;
        uint32_t v = 0;
        switch (srcBits) {
            case 4: {
                const uint8_t byte = line[x / 2];
                // MSBFirst holds the leftmost pixel of a byte in its high nibble.
                const bool high = ((x & 1u) == 0) == msbBytes;
                v = high ? byte >> 4 : byte & 0x0Fu;
                break;
            }
            case 8: v = line[x]; break;
            case 16: {
                const uint8_t* p = line + 2 * x;
                v = msbBytes ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
                break;
            }
            case 24: {
                const uint8_t* p = line + 3 * x;
                v = msbBytes ? (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]
                             : (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
                break;
            }
            default: {
                const uint8_t* p = line + 4 * x;
                v = msbBytes ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                   (uint32_t{p[2]} << 8) | p[3]
                             : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) |
                                   (uint32_t{p[1]} << 8) | p[0];
                break;
            }
        }
        values[i] = v;
    }
}

namespace {
constexpr uint32_t CHUNK = 256;

// The host is little-endian: blue, green, red, 0 in memory order.
void storePixel32(uint8_t* out, uint32_t value) {
    const uint32_t v = value & 0xFFFFFFu;
    std::memcpy(out, &v, 4);
}
}  // namespace

namespace {

template <uint32_t Bytes, bool Msb>
uint32_t pixelAt(const uint8_t* p) {
    uint32_t v = 0;
    for (uint32_t k = 0; k < Bytes; ++k) v |= uint32_t{p[k]} << (8 * (Msb ? Bytes - 1 - k : k));
    return v;
}

// Channels of up to 12 bits are table lookups. Their parameters are copied to locals first:
// the byte stores into `out` could otherwise alias the map and force a reload per pixel.
template <uint32_t Bytes, bool Msb>
void mapPixels(const uint8_t* line, uint32_t width, const PixelMap& map, uint8_t* out) {
    if (map.identity) {
        for (uint32_t x = 0; x < width; ++x) storePixel32(out + 4 * x, pixelAt<Bytes, Msb>(line + Bytes * x));
        return;
    }
    if (map.red.width > MAX_TABLE_CHANNEL_BITS || map.green.width > MAX_TABLE_CHANNEL_BITS ||
        map.blue.width > MAX_TABLE_CHANNEL_BITS) {
        for (uint32_t x = 0; x < width; ++x)
            storePixel32(out + 4 * x, mapPixel(map, pixelAt<Bytes, Msb>(line + Bytes * x)));
        return;
    }
    const uint8_t* const red = map.red.table;
    const uint8_t* const green = map.green.table;
    const uint8_t* const blue = map.blue.table;
    const uint32_t redShift = map.red.shift, redMask = map.red.fieldMask;
    const uint32_t greenShift = map.green.shift, greenMask = map.green.fieldMask;
    const uint32_t blueShift = map.blue.shift, blueMask = map.blue.fieldMask;
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t v = pixelAt<Bytes, Msb>(line + Bytes * x);
        const uint32_t rgb = (uint32_t{red[(v >> redShift) & redMask]} << 16) |
                             (uint32_t{green[(v >> greenShift) & greenMask]} << 8) |
                             blue[(v >> blueShift) & blueMask];
        std::memcpy(out + 4 * x, &rgb, 4);
    }
}

bool plainChannel(const ChannelMap& c, uint32_t shift, uint32_t width) {
    return c.colourMap == nullptr && c.shift == shift && c.width == width;
}

// 5-6-5 and 5-5-5 pixels without a colour map are common enough for vector loops of their own.
void mapLine16(const uint8_t* line, bool msb, uint32_t width, const PixelMap& map, uint8_t* out) {
    if (plainChannel(map.blue, 0, 5) && plainChannel(map.green, 5, 6) && plainChannel(map.red, 11, 5))
        return mapRgb16(line, width, msb, true, out);
    if (plainChannel(map.blue, 0, 5) && plainChannel(map.green, 5, 5) && plainChannel(map.red, 10, 5))
        return mapRgb16(line, width, msb, false, out);
    msb ? mapPixels<2, true>(line, width, map, out) : mapPixels<2, false>(line, width, map, out);
}

}  // namespace

void mapLine(const uint8_t* line, uint32_t srcBits, bool msbBytes, uint32_t width,
             const PixelMap& map, uint8_t* out) {
    if (srcBits == 16)
        mapLine16(line, msbBytes, width, map, out);
    else if (srcBits == 24)
        msbBytes ? mapPixels<3, true>(line, width, map, out) : mapPixels<3, false>(line, width, map, out);
    else
        msbBytes ? mapPixels<4, true>(line, width, map, out) : mapPixels<4, false>(line, width, map, out);
}

void repackLine(const uint8_t* line, uint32_t srcBits, bool msbBytes, uint32_t width,
                uint32_t outBits, uint8_t* out, uint32_t outLength) {
    std::memset(out, 0, outLength);
    const uint32_t keep = (1u << outBits) - 1;
    uint32_t values[CHUNK];
    uint64_t bitPos = 0;
    for (uint32_t x = 0; x < width; x += CHUNK) {
        const uint32_t n = width - x < CHUNK ? width - x : CHUNK;
        fetchPixels(line, srcBits, msbBytes, x, n, values);
        for (uint32_t i = 0; i < n; ++i, bitPos += outBits) {
            const uint32_t v = values[i] & keep;
            // A pixel of up to 8 bits touches at most two bytes.
            const uint32_t byte = static_cast<uint32_t>(bitPos / 8);
            const uint32_t offset = static_cast<uint32_t>(bitPos % 8);
            const uint32_t shifted = v << (16 - outBits - offset);
            out[byte] |= static_cast<uint8_t>(shifted >> 8);
            if (byte + 1 < outLength) out[byte + 1] |= static_cast<uint8_t>(shifted);
        }
    }
}

}  // namespace xwd
