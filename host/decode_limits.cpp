/*
 * Refuses an image whose width times height exceeds options.maxPixels, or kDefaultPixelLimit when
 * that is zero; a product equal to the limit passes, and a refusal carries STATUS_NO_MEMORY.
 */
#include "xwdhost/decode_limits.h"

#include <string>

namespace xwdhost {

Status checkPixelLimit(uint64_t width, uint64_t height, const DecodeOptions& options) {
    const uint64_t limit = options.maxPixels ? options.maxPixels : kDefaultPixelLimit;
    if (width * height <= limit) return Status::success();
    return Status::fail(STATUS_NO_MEMORY, "image too large: " + std::to_string(width) + " x " +
                                              std::to_string(height) + " pixels, above the limit of " +
                                              std::to_string(limit) + " pixels");
}

}  // namespace xwdhost
