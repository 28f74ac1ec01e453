// Why the module refuses a file: each header rule has a reason of its own, so that a table of
// refused files can tell that a file was refused by the rule its row names. The planners
// return it; the load's entry point turns it into the status the host sees (statusOf).
#pragma once

#include <cstdint>

#include "xwdfilter/xwdfilter.h"

namespace xwd {

enum class Refusal : uint8_t {
    None,
    // The field rules of the fixed header (validateX11Header, validateX10Header).
    HeaderSize,         // header_size below the fixed header
    FileVersion,        // not the generation's file_version
    ZeroBytesPerLine,   // X11 bytes_per_line 0
    NoWidth,            // pixmap_width 0 (X10: below 1 as a signed number)
    NoHeight,           // pixmap_height 0 (X10: below 1 as a signed number)
    TooManyColours,     // ncolors (X10 window_ncolors) above the colour-map limit
    BitmapPad,          // X11 bitmap_pad not 8, 16 or 32
    PixmapFormat,       // no pixmap format of the generation
    DisplayPlanes,      // X10 display_planes not 1 to 8
    // The X11 layout (planX11Load).
    ByteOrderUnit,      // MSBFirst bytes with a bitmap_unit other than 8, 16 or 32
    UnitPassUnit,       // byte and bit order differ, with a unit other than 16 or 32
    Depth,              // XYBitmap not of depth 1; other formats of depth 0 or above 32
    BitsPerPixel,       // ZPixmap bits_per_pixel not 1, 4, 8, 16, 24 or 32, or below the depth
    LineTooShort,       // bytes_per_line below what the pixels of a line need
    MasksNotContiguous, // a colour mask with a gap, where pixels are made of mask fields
    // Sizes beyond what the kernel's 32-bit offsets and reads can reach.
    DataStartWraps,     // header_size plus the colour map past 2^32
    RowTooLong,         // a delivered row longer than one kernel read can report
    PlaneOffsetsWrap,   // the last plane row starts past 2^32
    RowBitsWrap,        // X10 width x planes, filled to whole units, wraps 32 bits
    // X10 colours (planX10Load).
    NegativeColourCount,  // window_ncolors below zero: a colour map that cannot be had
    DisplayType,          // no palette for display types other than 0 to 3
};

// The status fltLoad returns for the reason: STATUS_SUCCESS for None, STATUS_NO_MEMORY for a
// negative X10 colour count (as the colour map it asks for cannot be had), STATUS_BAD_FORMAT
// for every other rule.
inline int32_t statusOf(Refusal reason) {
    switch (reason) {
        case Refusal::None: return STATUS_SUCCESS;
        case Refusal::NegativeColourCount: return STATUS_NO_MEMORY;
        default: return STATUS_BAD_FORMAT;
    }
}

}  // namespace xwd
