#include "decode/palette.h"

#include <cstring>

#include "decode/pixels.h"
#include "kernel/kernel_io.h"

namespace xwd {

namespace {

constexpr uint32_t TABLE_ENTRIES = 256;

uint8_t component8(const uint8_t* entry, uint32_t offset) {
    uint16_t component;
    std::memcpy(&component, entry + offset, 2);
    return scaleComponent(component);
}

// Palette table entry: blue, green, red, fourth byte 0.
void setEntry(uint8_t* table, uint32_t i, uint8_t red, uint8_t green, uint8_t blue) {
    table[4 * i] = blue;
    table[4 * i + 1] = green;
    table[4 * i + 2] = red;
    table[4 * i + 3] = 0;
}

// Entries from colour-map positions; entries the file does not hold stay black.
void fillFromColourMap(uint8_t* table, uint32_t count, const uint8_t* colourMap,
                       uint32_t colourCount, uint32_t entrySize, uint32_t redOffset) {
    for (uint32_t i = 0; i < count; ++i) {
        if (i < colourCount) {
            const uint8_t* e = colourMap + i * entrySize;
            setEntry(table, i, component8(e, redOffset), component8(e, redOffset + 2),
                     component8(e, redOffset + 4));
        } else {
            setEntry(table, i, 0, 0, 0);
        }
    }
}

KrnPalette paletteFromMasks(const X11Header& h, const uint8_t* colourMap, uint32_t count,
                            uint8_t* table) {
    PixelMap map;
    const bool direct = colourMap != nullptr;
    buildPixelMap(&map, h.red_mask, h.green_mask, h.blue_mask, direct ? colourMap : nullptr,
                  direct ? h.ncolors : 0);
    for (uint32_t p = 0; p < count; ++p) {
        const uint32_t rgb = mapPixel(map, p);
        setEntry(table, p, static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                 static_cast<uint8_t>(rgb));
    }
    return krnPaletteFromTable(table, static_cast<int32_t>(count));
}

}  // namespace

int32_t makeX11Palette(const X11Header& h, const uint8_t* colourMap, KrnPalette* palette) {
    uint8_t table[TABLE_ENTRIES * 4];
    const uint32_t depth = h.pixmap_depth;
    const bool lowDepth = depth >= 1 && depth <= 8;
    const uint32_t count = lowDepth ? 1u << depth : 0;
    // The depth that the rows are delivered at picks the size of grey and fixed palettes.
    const int32_t bits = depth <= 8 ? static_cast<int32_t>(depth) : 32;

    KrnPalette made = nullptr;
    if (h.pixmap_format == XY_BITMAP && colourMap != nullptr) {
        // Bitmap bits index the file's colours like any pixel value; files that other tools
        // write put white at 0.
        fillFromColourMap(table, 2, colourMap, h.ncolors, X11_ENTRY_SIZE, 4);
        made = krnPaletteFromTable(table, 2);
    } else if (h.pixmap_format == XY_BITMAP) {
        made = krnGreyPalette(1);
    } else if (lowDepth && h.visual_class >= TRUE_COLOR && h.visual_class <= DIRECT_COLOR) {
        // Pixel values of these visuals are made of mask fields, not colour-map positions.
        if (!maskIsContiguous(h.red_mask) || !maskIsContiguous(h.green_mask) ||
            !maskIsContiguous(h.blue_mask))
            return STATUS_BAD_FORMAT;
        made = paletteFromMasks(h, colourMap, count, table);
    } else if (colourMap != nullptr) {
        fillFromColourMap(table, count, colourMap, h.ncolors, X11_ENTRY_SIZE, 4);
        made = krnPaletteFromTable(table, static_cast<int32_t>(count));
    } else if (h.visual_class == STATIC_GRAY || h.visual_class == GRAY_SCALE) {
        made = krnGreyPalette(bits);
    } else if (h.visual_class == STATIC_COLOR || h.visual_class == PSEUDO_COLOR) {
        made = krnFixedPalette(bits);
    } else {
        *palette = nullptr;  // TrueColor and DirectColor above depth 8 need no palette
        return STATUS_SUCCESS;
    }
    if (made == nullptr) return STATUS_BAD_FORMAT;
    *palette = made;
    return STATUS_SUCCESS;
}

int32_t makeX10Palette(const X10Header& h, const uint8_t* colourMap, KrnPalette* palette) {
    KrnPalette made = nullptr;
    if (colourMap != nullptr) {
        uint8_t table[TABLE_ENTRIES * 4];
        const auto count = static_cast<uint32_t>(h.window_ncolors);  // 1 to 256 here
        fillFromColourMap(table, count, colourMap, count, X10_ENTRY_SIZE, 2);
        made = krnPaletteFromTable(table, static_cast<int32_t>(count));
    } else if (h.display_type == 0 || h.display_type == 1) {
        made = krnGreyPalette(static_cast<int32_t>(h.display_planes));
    } else if (h.display_type == 2 || h.display_type == 3) {
        made = krnFixedPalette(static_cast<int32_t>(h.display_planes));
    }
    if (made == nullptr) return STATUS_BAD_FORMAT;
    *palette = made;
    return STATUS_SUCCESS;
}

}  // namespace xwd
