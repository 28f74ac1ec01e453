/*
 * Turns the palette choice of a load plan into a kernel palette handle. For a colour map, masks or
 * a two-colour image, makePalette fills a local table of four-byte entries and hands it to
 * krnPaletteFromTable; grey and fixed palettes come straight from the kernel by bit depth. The
 * colour map must already be converted to host order, and the pixel map built, before makePalette
 * runs.
 */
#include "decode/palette.h"

#include <cstring>

#include "kernel/kernel_io.h"

namespace xwd {

namespace {

constexpr uint32_t TABLE_ENTRIES = 256;
constexpr uint32_t TABLE_ENTRY_SIZE = 4;

// Palette table entry: blue, green, red, fourth byte 0.
void setEntry(uint8_t* table, uint32_t i, uint8_t red, uint8_t green, uint8_t blue) {
    table[TABLE_ENTRY_SIZE * i] = blue;
    table[TABLE_ENTRY_SIZE * i + 1] = green;
    table[TABLE_ENTRY_SIZE * i + 2] = red;
    table[TABLE_ENTRY_SIZE * i + 3] = 0;
}

// Copies the 16-bit component with memcpy, so the entry needs no particular alignment, then scales
// it to 8 bits.
uint8_t component8(const uint8_t* entry, uint32_t offset) {
    uint16_t component;
    std::memcpy(&component, entry + offset, 2);
    return scaleComponent(component);
}

uint32_t redOffset(uint32_t entrySize) {
    return entrySize == X11_ENTRY_SIZE ? X11_RED_OFFSET : X10_RED_OFFSET;
}

// Entries from colour-map positions; entries the file does not hold stay black.
void fillFromColourMap(uint8_t* table, uint32_t count, const uint8_t* colourMap,
                       uint32_t colourCount, uint32_t entrySize) {
    // Only the position of red depends on the entry format; green and blue are the next two 16-bit
    // values in both.
    const uint32_t red = redOffset(entrySize);
    for (uint32_t i = 0; i < count; ++i) {
        if (i < colourCount) {
            const uint8_t* e = colourMap + i * entrySize;
            setEntry(table, i, component8(e, red), component8(e, red + 2), component8(e, red + 4));
        } else {
            setEntry(table, i, 0, 0, 0);
        }
    }
}

void fillFromPixelMap(uint8_t* table, uint32_t count, const PixelMap& map) {
    for (uint32_t p = 0; p < count; ++p) {
        // The pixel value is itself the palette index. A mapped colour of 0x123456 splits into red
        // 0x12, green 0x34 and blue 0x56, stored as bytes 56 34 12 00.
        const uint32_t rgb = mapPixel(map, p);
        setEntry(table, p, static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                 static_cast<uint8_t>(rgb));
    }
}

}  // namespace

int32_t makePalette(const LoadPlan& plan, const uint8_t* colourMap, const PixelMap* pixelMap,
                    KrnPalette* palette) {
    uint8_t table[TABLE_ENTRIES * TABLE_ENTRY_SIZE];
    const auto count = static_cast<int32_t>(plan.paletteCount);  // at most 256 by the plan
    KrnPalette made = nullptr;
    switch (plan.palette) {
        // Returns early because a null handle is a success here, while the check after the switch
        // treats null as a failure.
        case PaletteSource::None: *palette = nullptr; return STATUS_SUCCESS;
        case PaletteSource::ColourMap:
            fillFromColourMap(table, plan.paletteCount, colourMap, plan.colourCount,
                              plan.entrySize);
            made = krnPaletteFromTable(table, count);
            break;
        case PaletteSource::Masks:
            // Dereferences pixelMap, which executePlan passes as null unless plan.pixels.used is
            // set, so a Masks plan must set it.
            fillFromPixelMap(table, plan.paletteCount, *pixelMap);
            made = krnPaletteFromTable(table, count);
            break;
        case PaletteSource::BlackOnWhite:
            setEntry(table, 0, 0xFF, 0xFF, 0xFF);
            setEntry(table, 1, 0, 0, 0);
            made = krnPaletteFromTable(table, 2);
            break;
        case PaletteSource::Grey: made = krnGreyPalette(plan.paletteBits); break;
        case PaletteSource::Fixed: made = krnFixedPalette(plan.paletteBits); break;
    }
    // On failure *palette is left untouched.
    if (made == nullptr) return STATUS_BAD_FORMAT;
    *palette = made;
    return STATUS_SUCCESS;
}

}  // namespace xwd
