#include <cstring>

#include "encode/save.h"
#include "kernel/kernel_io.h"
#include "xwd/header.h"

namespace xwd {

namespace {

bool validBits(int32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Lines of 1, 4 and 8 bits are padded by the width alone: (4 - width mod 4) x 8, 24 as 8.
uint32_t padForWidth(int32_t width) {
    const uint32_t pad = (4u - (static_cast<uint32_t>(width) % 4u)) * 8u;
    return pad == 24 ? 8 : pad;
}

// Colour components are 16 bits: the 8-bit value times 257, so that 0xFF becomes 0xFFFF.
uint16_t component(uint8_t value) { return static_cast<uint16_t>(value * 257u); }

}  // namespace

uint32_t x11ColourCount(int32_t bits) {
    if (!validBits(bits)) return 0;
    return bits <= 8 ? 1u << bits : 0;
}

uint32_t x10ColourCount(int32_t bits) {
    if (!validBits(bits)) return 0;
    return bits <= 8 ? 1u << bits : 256;
}

int32_t writeX11Header(const SaveRequest* request, const ConvertedImage* image, int32_t file) {
    const int32_t bits = request->bitsPerPixel;
    if (!validBits(bits)) return STATUS_BAD_BITS_PER_PIXEL;
    const bool direct = bits > 8;
    const auto width = static_cast<uint32_t>(image->width);
    const auto height = static_cast<uint32_t>(image->height);

    X11Header h{};
    h.header_size = X11_SAVED_HEADER_SIZE;
    h.file_version = X11_VERSION;
    h.pixmap_format = Z_PIXMAP;
    h.pixmap_depth = direct ? 32 : static_cast<uint32_t>(bits);
    h.pixmap_width = width;
    h.pixmap_height = height;
    h.xoffset = 0;
    // Palette rows are MSB-first in bytes and bits alike; 32-bit pixels are stored
    // lowest byte first, blue in bits 0-7.
    h.byte_order = direct ? 0 : 1;
    h.bitmap_unit = 8;
    h.bitmap_bit_order = 1;
    h.bitmap_pad = direct ? 32 : padForWidth(image->width);
    h.bits_per_pixel = h.pixmap_depth;
    h.bytes_per_line = direct ? width * 4 : static_cast<uint32_t>(image->bytesPerLine);
    h.visual_class = bits == 1 ? GRAY_SCALE : direct ? TRUE_COLOR : PSEUDO_COLOR;
    h.red_mask = direct ? 0xFF0000u : 0;
    h.green_mask = direct ? 0xFF00u : 0;
    h.blue_mask = direct ? 0xFFu : 0;
    h.bits_per_rgb = direct ? 8 : 0;
    h.colormap_entries = x11ColourCount(bits);
    h.ncolors = h.colormap_entries;
    h.window_width = width;
    h.window_height = height;

    uint8_t record[X11_SAVED_HEADER_SIZE] = {};  // the last byte is the window name's zero
    std::memcpy(record, &h, sizeof h);
    seekTo(file, 0);
    const int32_t status = convertX11Header(record);
    if (status != STATUS_SUCCESS) return status;
    return writeExact(file, record, sizeof record);
}

int32_t writeX10Header(const SaveRequest* request, const ConvertedImage* image, int32_t file) {
    const int32_t bits = request->bitsPerPixel;
    if (!validBits(bits)) return STATUS_BAD_BITS_PER_PIXEL;
    X10Header h{};
    h.header_size = X10_SAVED_HEADER_SIZE;
    h.file_version = X10_VERSION;
    h.display_type = bits == 1 ? 1 : 3;
    h.display_planes = bits <= 8 ? static_cast<uint32_t>(bits) : 8;
    h.pixmap_format = X10_Z_FORMAT;
    h.pixmap_width = static_cast<uint32_t>(image->width);
    h.pixmap_height = static_cast<uint32_t>(image->height);
    h.window_width = static_cast<uint16_t>(image->width);
    h.window_height = static_cast<uint16_t>(image->height);
    h.window_ncolors = static_cast<int16_t>(x10ColourCount(bits));

    uint8_t record[X10_HEADER_SIZE];
    std::memcpy(record, &h, sizeof h);
    seekTo(file, 0);
    const int32_t status = convertX10Header(record);
    if (status != STATUS_SUCCESS) return status;
    return writeExact(file, record, sizeof record);
}

int32_t writeX11ColourMap(const SaveRequest* request, int32_t file, const ColourTable* colours) {
    if (request->bitsPerPixel > 8) return STATUS_SUCCESS;  // no colour map
    const uint32_t count = x11ColourCount(request->bitsPerPixel);
    uint8_t map[256 * X11_ENTRY_SIZE];
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* c = colours->entries[i];
        const X11Entry e{i, component(c[2]), component(c[1]), component(c[0]), 7, 0};
        std::memcpy(map + i * X11_ENTRY_SIZE, &e, sizeof e);
    }
    seekTo(file, X11_SAVED_HEADER_SIZE);
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t status = convertX11Entry(map + i * X11_ENTRY_SIZE);
        if (status != STATUS_SUCCESS) return status;
    }
    return writeExact(file, map, count * X11_ENTRY_SIZE);
}

int32_t writeX10ColourMap(const SaveRequest* request, int32_t file, const ColourTable* colours) {
    const uint32_t count = x10ColourCount(request->bitsPerPixel);
    uint8_t map[256 * X10_ENTRY_SIZE];
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* c = colours->entries[i];
        const X10Entry e{static_cast<uint16_t>(i), component(c[2]), component(c[1]),
                         component(c[0])};
        std::memcpy(map + i * X10_ENTRY_SIZE, &e, sizeof e);
    }
    seekTo(file, X10_SAVED_HEADER_SIZE);
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t status = convertX10Entry(map + i * X10_ENTRY_SIZE);
        if (status != STATUS_SUCCESS) return status;
    }
    return writeExact(file, map, count * X10_ENTRY_SIZE);
}

}  // namespace xwd
