/*
 * Runs fltInfo and then fltLoad on a file and gathers what the module delivers in a Loaded. The
 * load passes a row callback, which finds its LoadState through the bitmap's first hostData slot
 * and copies each row before returning. The info must be read first, because its width and bit
 * depth decide how many bytes are copied. The RGB helpers then work on the captured rows and
 * palette alone.
 */
#include "test_host.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "xwdhost/routines.h"

namespace testing_xwd {

namespace {

// Points at objects on the stack of load(), so it is valid only while fltLoad runs.
struct LoadState {
    Loaded* result;
    const RowVerdict* verdict;
};

int32_t captureRow(int32_t context, HostBitmap* bitmap, uint8_t* row, int32_t flags,
                   int32_t index, int32_t count, int32_t value) {
    auto* state = static_cast<LoadState*>(bitmap->hostData[0]);
    Loaded& r = *state->result;
    // Checked before the first event is added, so it records whether the palette was in place when
    // the first row arrived.
    if (r.events.empty()) r.paletteStored = bitmap->palette != nullptr;
    r.events.push_back({flags, index, count, context, value});
    const uint32_t n = rowBytes(r.info.width, r.info.bitsPerPixel);
    r.rows.emplace_back(row, row + n);
    // An empty verdict accepts the row by returning 1.
    if (*state->verdict) return (*state->verdict)(index);
    return 1;
}

}  // namespace

uint32_t rowBytes(int32_t width, int32_t bits) {
    // The product is taken in 64 bits so that a wide image cannot overflow it. Ten pixels at 1 bit
    // give 17 / 8 = 2 bytes.
    return static_cast<uint32_t>((static_cast<uint64_t>(width) * static_cast<uint32_t>(bits) + 7) / 8);
}

int32_t describe(const std::string& path, ImageInfo* info) {
    return xwdhost::infoOfFile(fltInfo, path.c_str(), *info);
}

Loaded load(const std::string& path, const RowVerdict& verdict) {
    Loaded r;
    r.infoStatus = describe(path, &r.info);
    // fltLoad runs even when the info call failed, and the two statuses are kept apart.
    LoadState state{&r, &verdict};
    HostBitmap bitmap{};
    bitmap.hostData[0] = &state;
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = captureRow;
    request.callbackValue = 0x5eed;
    request.callbackContext = 0xc0de;
    r.status = fltLoad(&request);
    r.paletteCount = xwdhost::takePalette(bitmap, r.palette);
    return r;
}

void pixelRgb(const Loaded& image, const std::vector<uint8_t>& row, int32_t x, uint8_t rgb[3]) {
    const int32_t b = image.info.bitsPerPixel;
    if (b > 8) {
        const uint8_t* p = row.data() + 4 * x;
        rgb[0] = p[2];
        rgb[1] = p[1];
        rgb[2] = p[0];
        return;
    }
    const uint64_t bit = static_cast<uint64_t>(x) * b;
    uint32_t v = 0;
    for (int32_t k = 0; k < b; ++k) {
        const uint64_t pos = bit + k;
        // Collects the index from the most significant bit down. At 4 bits, pixel 3 starts at bit
        // 12 and takes the low half of byte 1.
        v = (v << 1) | ((row[pos / 8] >> (7 - pos % 8)) & 1u);
    }
    // An index past the palette gives black, which also covers an image without a palette.
    if (v < static_cast<uint32_t>(image.palette.size() / 4)) {
        rgb[0] = image.palette[4 * v + 2];
        rgb[1] = image.palette[4 * v + 1];
        rgb[2] = image.palette[4 * v];
    } else {
        rgb[0] = rgb[1] = rgb[2] = 0;
    }
}

std::vector<uint8_t> toRgb(const Loaded& image) {
    std::vector<uint8_t> out;
    // Rows are taken in order of arrival, not by their index.
    for (const auto& row : image.rows)
        for (int32_t x = 0; x < image.info.width; ++x) {
            uint8_t rgb[3];
            pixelRgb(image, row, x, rgb);
            out.insert(out.end(), rgb, rgb + 3);
        }
    return out;
}

}  // namespace testing_xwd
