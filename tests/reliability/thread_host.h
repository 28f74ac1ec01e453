// A small host on the thread-safe reference kernel (libimgkernel): probes and loads a file
// through fltInfo and fltLoad, keeping rows, row flags and palette, and saves such an image
// back through fltSave. Every call keeps its state on the caller's stack, so any number of
// threads may use it at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xwdfilter/xwdfilter.h"

namespace reliability {

struct Decoded {
    int32_t infoStatus = 0;
    ImageInfo info{};
    int32_t status = 0;
    std::vector<std::vector<uint8_t>> rows;  // each ceil(width x bitsPerPixel / 8) bytes
    std::vector<int32_t> flags;
    int32_t paletteCount = -1;  // -1: no palette
    std::vector<uint8_t> palette;

    bool operator==(const Decoded& other) const;
};

Decoded decode(const std::string& path);

// Saves a decoded image at its own bits per pixel as FORMAT_XWD_X11 or FORMAT_XWD_X10 (whose
// rows are padded to 32-bit units); returns fltSave's status.
int32_t save(const std::string& path, const Decoded& image, int32_t format);

std::vector<uint8_t> readBytes(const std::string& path);

}  // namespace reliability
