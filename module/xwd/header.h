// XWD headers and colour entries of both generations. On disk every multi-byte number is
// big-endian; in memory a header or entry keeps the same bytes, each field reversed in place
// to host (little-endian) order, so the structs below overlay a converted buffer exactly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xwd/refusal.h"

namespace xwd {

enum class Generation { None, X11, X10 };

constexpr uint32_t X11_HEADER_SIZE = 100;
constexpr uint32_t X10_HEADER_SIZE = 40;
constexpr uint32_t X11_ENTRY_SIZE = 12;
constexpr uint32_t X10_ENTRY_SIZE = 8;
// Offsets of the red component in an entry; green and blue follow it, 16 bits each.
constexpr uint32_t X11_RED_OFFSET = 4;
constexpr uint32_t X10_RED_OFFSET = 2;
constexpr uint32_t X11_VERSION = 7;
constexpr uint32_t X10_VERSION = 6;

// Colour maps above depth 8 may be large: xwd on a depth-30 screen writes 1024 entries.
constexpr uint32_t MAX_COLOURS_LOW_DEPTH = 256;
constexpr uint32_t MAX_COLOURS_HIGH_DEPTH = 4096;

// X11 pixmap formats and visual classes.
constexpr uint32_t XY_BITMAP = 0;
constexpr uint32_t XY_PIXMAP = 1;
constexpr uint32_t Z_PIXMAP = 2;
// X10 pixmap formats.
constexpr uint32_t X10_XY_FORMAT = 0;
constexpr uint32_t X10_Z_FORMAT = 1;

constexpr uint32_t STATIC_GRAY = 0;
constexpr uint32_t GRAY_SCALE = 1;
constexpr uint32_t STATIC_COLOR = 2;
constexpr uint32_t PSEUDO_COLOR = 3;
constexpr uint32_t TRUE_COLOR = 4;
constexpr uint32_t DIRECT_COLOR = 5;

struct X11Header {
    uint32_t header_size;
    uint32_t file_version;
    uint32_t pixmap_format;
    uint32_t pixmap_depth;
    uint32_t pixmap_width;
    uint32_t pixmap_height;
    uint32_t xoffset;
    uint32_t byte_order;
    uint32_t bitmap_unit;
    uint32_t bitmap_bit_order;
    uint32_t bitmap_pad;
    uint32_t bits_per_pixel;
    uint32_t bytes_per_line;
    uint32_t visual_class;
    uint32_t red_mask;
    uint32_t green_mask;
    uint32_t blue_mask;
    uint32_t bits_per_rgb;
    uint32_t colormap_entries;
    uint32_t ncolors;
    uint32_t window_width;
    uint32_t window_height;
    uint32_t window_x;
    uint32_t window_y;
    uint32_t window_bdrwidth;
};
static_assert(sizeof(X11Header) == X11_HEADER_SIZE, "X11 header layout");

struct X10Header {
    uint32_t header_size;
    uint32_t file_version;
    uint32_t display_type;
    uint32_t display_planes;
    uint32_t pixmap_format;
    uint32_t pixmap_width;
    uint32_t pixmap_height;
    uint16_t window_width;
    uint16_t window_height;
    uint16_t window_x;
    uint16_t window_y;
    uint16_t window_bdrwidth;
    int16_t window_ncolors;
};
static_assert(sizeof(X10Header) == X10_HEADER_SIZE, "X10 header layout");

struct X11Entry {
    uint32_t pixel;
    uint16_t red;
    uint16_t green;
    uint16_t blue;
    uint8_t flags;
    uint8_t pad;
};
static_assert(sizeof(X11Entry) == X11_ENTRY_SIZE, "X11 colour entry layout");
static_assert(offsetof(X11Entry, red) == X11_RED_OFFSET, "X11 red component");

struct X10Entry {
    uint16_t pixel;
    uint16_t red;
    uint16_t green;
    uint16_t blue;
};
static_assert(sizeof(X10Entry) == X10_ENTRY_SIZE, "X10 colour entry layout");
static_assert(offsetof(X10Entry, red) == X10_RED_OFFSET, "X10 red component");

// Tells the generation from the first eight bytes of a file, exactly as stored.
Generation checkSignature(const uint8_t first8[8]);
// Reads the two signature words from offset 0 and tells the generation: STATUS_READ_FAILED
// when the file ends before them, STATUS_BAD_FORMAT when they are neither generation's.
int32_t readSignature(int32_t file, Generation* generation);

// In-place conversions between file order and host order; each is its own inverse. They work
// through a working copy from the kernel and return STATUS_SUCCESS or STATUS_NO_MEMORY (with
// the record unchanged).
int32_t convertX11Header(uint8_t* header);
int32_t convertX10Header(uint8_t* header);
int32_t convertX11Entry(uint8_t* entry);
int32_t convertX10Entry(uint8_t* entry);

// Reads the header of `size` bytes (100 or 40) from offset 0 and converts it to host order;
// the one header reader of fltInfo and fltLoad. The load plan validates it.
int32_t readHeader(uint8_t* buffer, uint32_t size, int32_t file);

// The field rules of a converted header: the first rule the header breaks, or Refusal::None;
// the load plan applies them first.
Refusal validateX11Header(const X11Header& header);
Refusal validateX10Header(const X10Header& header);

// Copies a converted buffer into a header record (the buffer need not be aligned).
X11Header x11HeaderFrom(const uint8_t* buffer);
X10Header x10HeaderFrom(const uint8_t* buffer);

}  // namespace xwd
