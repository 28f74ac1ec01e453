#include "xwdhost/bitmap.h"

#include <new>
#include <unordered_set>

namespace xwdhost {

Status Bitmap::allocate(int32_t w, int32_t h, int32_t bits, bool bottom) {
    if (bits != 1 && bits != 4 && bits != 8 && bits != 32)
        return Status::fail(STATUS_BAD_BITS_PER_PIXEL);
    if (w <= 0 || h <= 0)
        return Status::fail(STATUS_BAD_FORMAT, "image has no pixels");
    if (uint64_t(w) * uint64_t(h) > kMaxPixels)
        return Status::fail(STATUS_NO_MEMORY, "image too large");
    width = w;
    height = h;
    bitsPerPixel = bits;
    bottomUp = bottom;
    stride = paddedStride(w, bits);
    palette.clear();
    try {
        data.assign(stride * size_t(h), 0);
    } catch (const std::bad_alloc&) {
        data.clear();
        width = height = 0;
        return Status::fail(STATUS_NO_MEMORY);
    }
    return Status::success();
}

uint32_t Bitmap::index(int32_t x, int32_t y) const { return packedGet(row(y), x, bitsPerPixel); }

void Bitmap::setIndex(int32_t x, int32_t y, uint32_t value) {
    packedSet(row(y), x, bitsPerPixel, value);
}

Rgb Bitmap::pixel(int32_t x, int32_t y) const {
    if (bitsPerPixel == 32) {
        const uint8_t* p = row(y) + size_t(x) * 4;
        return Rgb{p[2], p[1], p[0]};
    }
    const uint32_t i = index(x, y);
    return i < palette.size() ? palette[i] : Rgb{};
}

void Bitmap::setPixel(int32_t x, int32_t y, Rgb c) {
    uint8_t* p = row(y) + size_t(x) * 4;
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
    p[3] = 0;
}

Content classify(const Bitmap& bm) {
    auto kind = [](Rgb c) {
        if (c.r != c.g || c.g != c.b) return Content::Colour;
        return (c.r == 0 || c.r == 255) ? Content::BlackWhite : Content::Grey;
    };
    Content worst = Content::BlackWhite;
    if (bm.indexed()) {
        std::vector<bool> used(size_t(1) << bm.bitsPerPixel, false);
        for (int32_t y = 0; y < bm.height; ++y)
            for (int32_t x = 0; x < bm.width; ++x) used[bm.index(x, y)] = true;
        for (size_t i = 0; i < used.size(); ++i) {
            if (!used[i]) continue;
            const Content k = kind(i < bm.palette.size() ? bm.palette[i] : Rgb{});
            if (k > worst) worst = k;
        }
        return worst;
    }
    for (int32_t y = 0; y < bm.height; ++y)
        for (int32_t x = 0; x < bm.width; ++x) {
            const Content k = kind(bm.pixel(x, y));
            if (k == Content::Colour) return k;
            if (k > worst) worst = k;
        }
    return worst;
}

size_t countColours(const Bitmap& bm, size_t limit) {
    std::unordered_set<uint32_t> seen;
    for (int32_t y = 0; y < bm.height; ++y)
        for (int32_t x = 0; x < bm.width; ++x) {
            seen.insert(rgbKey(bm.pixel(x, y)));
            if (seen.size() > limit) return seen.size();
        }
    return seen.size();
}

}  // namespace xwdhost
