// Decoding limits for formats whose data does not bound the picture (PNG's compressed rows
// can stand for any number of pixels). Decoders take the whole file in memory and never read
// past it; malformed input gives STATUS_BAD_FORMAT (or STATUS_READ_FAILED when the data ends
// early) with words.
#pragma once

#include <cstdint>

#include "xwdhost/status.h"

namespace xwdhost {

struct DecodeOptions {
    // Largest width x height accepted; refused beyond it before any pixel memory is taken.
    // Above kMaxPixels the bitmap's own limit refuses.
    uint64_t maxPixels = 0;  // 0: kDefaultPixelLimit
};
// 2^27 pixels (512 MiB at 32 bits per pixel): an 8K frame many times over, about the area
// limit ImageMagick's Debian policy sets (128 megapixels); a picture above it needs the limit
// raised on purpose.
constexpr uint64_t kDefaultPixelLimit = uint64_t(1) << 27;

// STATUS_NO_MEMORY "image too large: W x H pixels, above the limit of N pixels" when the
// picture is above options' pixel limit.
Status checkPixelLimit(uint64_t width, uint64_t height, const DecodeOptions& options);

}  // namespace xwdhost
