// Palettes for loaded images: made by the kernel from the file's colour map, from the visual's
// masks, or as the kernel's grey or fixed palette.
#pragma once

#include "xwd/header.h"
#include "xwdfilter/kernel.h"

namespace xwd {

// colourMap holds the file's entries in host order, or is null when the file has none.
int32_t makeX11Palette(const X11Header& header, const uint8_t* colourMap, KrnPalette* palette);
int32_t makeX10Palette(const X10Header& header, const uint8_t* colourMap, KrnPalette* palette);

}  // namespace xwd
