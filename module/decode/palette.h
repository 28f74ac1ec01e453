// Palettes for loaded images, made as the load plan says: from the file's colour map, from the
// visual's masks, as two entries white and black, or as the kernel's grey or fixed palette.
#pragma once

#include "decode/row_plan.h"
#include "xwdfilter/kernel.h"

namespace xwd {

// colourMap holds the plan's colour entries in host order, or is null when the file has none;
// pixelMap is the plan's pixel map when plan.pixels.used, else null. The handle is null for
// PaletteSource::None; a kernel maker that gives no handle yields STATUS_BAD_FORMAT.
int32_t makePalette(const LoadPlan& plan, const uint8_t* colourMap, const PixelMap* pixelMap,
                    KrnPalette* palette);

}  // namespace xwd
