/*
 * Builds the header and colour map of a save from its plan and writes them. Records are filled in
 * host order, turned to file order in a byte buffer and written with one call, so a failed
 * conversion leaves that record unwritten. Each writer first seeks to its own place: headers to
 * offset 0, the map to the end of the header.
 */
#include <cstring>

#include "encode/save.h"
#include "kernel/kernel_io.h"

namespace xwd {

namespace {

constexpr uint32_t MAX_SAVED_COLOURS = 256;
constexpr uint32_t DIRECT_PAD = 32;
constexpr uint32_t DIRECT_BITS_PER_RGB = 8;
constexpr uint8_t ENTRY_FLAGS_RGB = 7;  // red, green and blue are all set

// Lines of 1, 4 and 8 bits are padded by the width alone: (4 - width mod 4) x 8, 24 as 8.
uint32_t padForWidth(uint32_t width) {
    // Width 5 gives 3 x 8 = 24, which becomes 8, and width 6 gives 16; a multiple of 4 gives 32,
    // not 0. The result is thus 8, 16 or 32, the pads that validateX11Header accepts.
    const uint32_t pad = (4u - (width % 4u)) * 8u;
    return pad == 24 ? 8 : pad;
}

// Colour components are 16 bits: the 8-bit value times 257, so that 0xFF becomes 0xFFFF.
uint16_t component(uint8_t value) { return static_cast<uint16_t>(value * 257u); }

}  // namespace

int32_t writeX11Header(const SavePlan& plan, int32_t file) {
    const bool direct = plan.direct;
    // Fields not set below, such as the window's position and border width, stay zero.
    X11Header h{};
    h.header_size = plan.headerSize;
    h.file_version = X11_VERSION;
    h.pixmap_format = Z_PIXMAP;
    h.pixmap_depth = plan.depth;
    h.pixmap_width = plan.width;
    h.pixmap_height = plan.height;
    h.xoffset = 0;
    // Palette rows are MSB-first in bytes and bits alike; 32-bit pixels are stored
    // lowest byte first, blue in bits 0-7.
    h.byte_order = direct ? 0 : 1;
    h.bitmap_unit = 8;
    h.bitmap_bit_order = 1;
    h.bitmap_pad = direct ? DIRECT_PAD : padForWidth(plan.width);
    h.bits_per_pixel = plan.bitsPerPixel;
    h.bytes_per_line = plan.lineLength;
    h.visual_class = plan.visual;
    h.red_mask = direct ? 0xFF0000u : 0;
    h.green_mask = direct ? 0xFF00u : 0;
    h.blue_mask = direct ? 0xFFu : 0;
    h.bits_per_rgb = direct ? DIRECT_BITS_PER_RGB : 0;
    h.colormap_entries = plan.colourCount;
    h.ncolors = plan.colourCount;
    h.window_width = plan.width;
    h.window_height = plan.height;

    uint8_t record[X11_SAVED_HEADER_SIZE] = {};  // the last byte is the window name's zero
    // The struct fills 100 of the 101 bytes and the conversion touches only those, so the closing
    // zero survives.
    std::memcpy(record, &h, sizeof h);
    seekTo(file, 0);
    const int32_t status = convertX11Header(record);
    if (status != STATUS_SUCCESS) return status;
    return writeExact(file, record, sizeof record);
}

int32_t writeX10Header(const SavePlan& plan, int32_t file) {
    X10Header h{};
    h.header_size = plan.headerSize;
    h.file_version = X10_VERSION;
    h.display_type = plan.visual;
    h.display_planes = plan.depth;
    h.pixmap_format = X10_Z_FORMAT;
    h.pixmap_width = plan.width;
    h.pixmap_height = plan.height;
    h.window_width = static_cast<uint16_t>(plan.width);
    h.window_height = static_cast<uint16_t>(plan.height);
    // At most 256 by planSave, which fits the signed 16-bit field.
    h.window_ncolors = static_cast<int16_t>(plan.colourCount);

    uint8_t record[X10_SAVED_HEADER_SIZE];
    std::memcpy(record, &h, sizeof h);
    seekTo(file, 0);
    const int32_t status = convertX10Header(record);
    if (status != STATUS_SUCCESS) return status;
    return writeExact(file, record, sizeof record);
}

int32_t writeColourMap(const SavePlan& plan, int32_t file, const ColourTable* colours) {
    const uint32_t count = plan.colourCount;  // at most 256
    if (count == 0) return STATUS_SUCCESS;
    const bool x11 = plan.generation == Generation::X11;
    // Sized for the larger X11 entry, 256 x 12 = 3072 bytes; X10 entries are packed 8 bytes apart
    // in the same buffer.
    uint8_t map[MAX_SAVED_COLOURS * X11_ENTRY_SIZE];
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* c = colours->entries[i];
        uint8_t* at = map + i * plan.entrySize;
        if (x11) {
            // The host's table holds blue first, so red comes from byte 2 and blue from byte 0.
            const X11Entry e{i, component(c[2]), component(c[1]), component(c[0]),
                             ENTRY_FLAGS_RGB, 0};
            std::memcpy(at, &e, sizeof e);
        } else {
            const X10Entry e{static_cast<uint16_t>(i), component(c[2]), component(c[1]),
                             component(c[0])};
            std::memcpy(at, &e, sizeof e);
        }
    }
    seekTo(file, plan.headerSize);
    // Every entry is converted before the map is written. A 4-bit X11 save writes 16 x 12 = 192
    // bytes from offset 101, ending at 293, the plan's dataOffset.
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* at = map + i * plan.entrySize;
        const int32_t status = x11 ? convertX11Entry(at) : convertX10Entry(at);
        if (status != STATUS_SUCCESS) return status;
    }
    return writeExact(file, map, count * plan.entrySize);
}

}  // namespace xwd
