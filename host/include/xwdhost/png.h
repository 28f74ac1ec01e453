// PNG files: decoding through libpng (on Windows the system's decoder), encoding through the
// host's own writer (png_writer.h, over zlib and libdeflate).
//
// What decoding gives: grey PNG as indexed with a grey palette (8 bits, 256 levels; grey of 1,
// 2 or 4 bits keeps its 2, 4 or 16 levels); palette PNG as its palette and indices; RGB PNG as
// colour, 16-bit samples scaled with round(v * 255 / 65535). Alpha is dropped (the colour
// samples are kept as they are, not composited), as is transparency (tRNS).
#pragma once

#include <cstddef>
#include <cstdint>

#include "xwdhost/bitmap.h"
#include "xwdhost/decode_limits.h"
#include "xwdhost/png_writer.h"
#include "xwdhost/status.h"

namespace xwdhost {

// A row at a time into the bitmap, whose untouched rows cost no memory: a stream that ends
// early fails having touched only the rows it held. Widths and heights above 2^20 are refused,
// ancillary chunks above 8 MiB likewise.
Status decodePng(const uint8_t* data, size_t size, Bitmap& out, const DecodeOptions& options = {});

}  // namespace xwdhost
