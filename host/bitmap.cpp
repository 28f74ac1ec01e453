/*
 * Allocates and addresses the pixels of a Bitmap and judges what they contain. Depths up to 8 bits
 * hold palette indexes, packed several to a byte below 8, while 32-bit pixels hold their colour
 * directly. classify passes rows to a ContentScan, which keeps the highest kind met so far, and
 * countColours goes through Bitmap::pixel to compare real colours instead of indexes.
 */
#include "xwdhost/bitmap.h"

#include <algorithm>
#include <new>
#include <unordered_set>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace xwdhost {

Status Bitmap::fits(int32_t w, int32_t h, int32_t bits) {
    if (bits != 1 && bits != 4 && bits != 8 && bits != 32)
        return Status::fail(STATUS_BAD_BITS_PER_PIXEL);
    if (w <= 0 || h <= 0)
        return Status::fail(STATUS_BAD_FORMAT, "image has no pixels");
    // Both sides are known to be positive here, so the casts keep their values and the 64-bit
    // product cannot overflow.
    if (uint64_t(w) * uint64_t(h) > kMaxPixels)
        return Status::fail(STATUS_NO_MEMORY, "image too large");
    return Status::success();
}

void adviseLargePages(void* block, size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
    // A block of at least 4 MiB holds one whole aligned 2 MiB page wherever it starts.
    if (bytes < 2 * kLargePage) return;
    // The start is rounded up and the end down, which keeps neighbouring memory out. A 6 MiB block
    // at address 3 MiB gives the range from 4 to 8 MiB. The result of madvise is ignored, as it is
    // only a hint.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kLargePage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

// A refused size leaves the bitmap as it was. When memory runs out, the old pixels and palette are
// gone and width and height are 0.
Status Bitmap::allocate(int32_t w, int32_t h, int32_t bits, bool bottom) {
    Status fit = fits(w, h, bits);
    if (!fit.ok()) return fit;
    width = w;
    height = h;
    bitsPerPixel = bits;
    bottomUp = bottom;
    stride = paddedStride(w, bits);
    palette.clear();
    try {
        PixelData fresh;  // a new block: zero without writing to it
        fresh.resize(stride * size_t(h));
        // The old block is released only when fresh goes out of scope, so both exist for a moment.
        data.swap(fresh);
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

// 32-bit pixels are stored blue, green, red. An index beyond the palette gives Rgb{} instead of
// reading past its end.
Rgb Bitmap::pixel(int32_t x, int32_t y) const {
    if (bitsPerPixel == 32) {
        const uint8_t* p = row(y) + size_t(x) * 4;
        return Rgb{p[2], p[1], p[0]};
    }
    const uint32_t i = index(x, y);
    return i < palette.size() ? palette[i] : Rgb{};
}

// For 32-bit bitmaps only: it writes four bytes whatever bitsPerPixel says.
void Bitmap::setPixel(int32_t x, int32_t y, Rgb c) {
    uint8_t* p = row(y) + size_t(x) * 4;
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
    p[3] = 0;
}

namespace {

Content kindOf(Rgb c) {
    if (c.r != c.g || c.g != c.b) return Content::Colour;
    return (c.r == 0 || c.r == 255) ? Content::BlackWhite : Content::Grey;
}

}  // namespace

// Relies on the order BlackWhite, Grey, Colour. The ceiling becomes the highest kind among the
// entries an index can name, counting missing ones as Rgb{}, as Bitmap::pixel does.
ContentScan::ContentScan(int32_t width, int bits, const std::vector<Rgb>& palette)
    : width_(width), bits_(bits) {
    if (bits_ > 8) return;  // colour: any pixel may be a colour
    const size_t levels = size_t(1) << bits_;
    ceiling_ = Content::BlackWhite;
    for (size_t i = 0; i < levels; ++i) {
        kind_[i] = kindOf(i < palette.size() ? palette[i] : Rgb{});
        if (kind_[i] > ceiling_) ceiling_ = kind_[i];
    }
}

void ContentScan::add(const uint8_t* row) {
    if (settled() || width_ <= 0) return;
    const size_t w = size_t(width_);
    Content worst = worst_;
    auto see = [&worst](Content k) {
        if (k > worst) worst = k;
    };
    if (bits_ == 32) {
        // Blocks of pixels without a branch per pixel; a colour ends the scan.
        for (size_t x0 = 0; x0 < w; x0 += 64) {
            const size_t n = std::min<size_t>(64, w - x0);
            const uint8_t* p = row + x0 * 4;
            unsigned differ = 0, midGrey = 0;
            for (size_t i = 0; i < n; ++i) {
                const uint8_t b = p[i * 4], g = p[i * 4 + 1], r = p[i * 4 + 2];
                differ |= unsigned(b ^ g) | unsigned(g ^ r);
                // Adding 1 in a byte turns 255 into 0 and 0 into 1, so only the values 1 to 254
                // end above 1. Testing blue is enough, because the result matters only when all
                // three channels are equal.
                midGrey |= unsigned(uint8_t(b + 1) > 1);  // neither 0 nor 255
            }
            if (differ) {
                worst_ = Content::Colour;
                return;
            }
            if (midGrey) worst = Content::Grey;
        }
    } else if (bits_ == 8) {
        uint8_t top = 0;
        for (size_t x = 0; x < w; ++x) top = std::max(top, uint8_t(kind_[row[x]]));
        see(Content(top));
    } else if (bits_ == 1) {
        const size_t full = w / 8, rest = w % 8;
        bool zero = false, one = false;
        for (size_t i = 0; i < full; ++i) {
            // A byte other than 0xff has a zero bit and a byte other than 0 has a one bit, so
            // eight pixels are judged at once.
            zero |= row[i] != 0xff;
            one |= row[i] != 0;
        }
        if (rest) {
            // Masks off the padding: 3 remaining pixels give 0xe0, the three leftmost bits.
            const uint8_t mask = uint8_t(0xff << (8 - rest)), v = uint8_t(row[full] & mask);
            zero |= v != mask;
            one |= v != 0;
        }
        if (zero) see(kind_[0]);
        if (one) see(kind_[1]);
    } else if (bits_ == 4) {
        uint8_t top = 0;
        for (size_t i = 0; i < w / 2; ++i)
            top = std::max({top, uint8_t(kind_[row[i] >> 4]), uint8_t(kind_[row[i] & 15])});
        // The last pixel of an odd width sits in the high half; the low half is padding and must
        // not count.
        if (w % 2) top = std::max(top, uint8_t(kind_[row[w / 2] >> 4]));
        see(Content(top));
    } else {
        for (size_t x = 0; x < w; ++x) see(kind_[packedGet(row, int32_t(x), bits_)]);
    }
    worst_ = worst;
}

Content classify(const Bitmap& bm) {
    ContentScan scan(bm.width, bm.bitsPerPixel, bm.palette);
    // Stops early once no further row can matter. Row order has no effect on the result, so rows
    // are taken as they are stored.
    for (int32_t y = 0; y < bm.height && !scan.settled(); ++y) scan.add(bm.storageRow(y));
    return scan.result();
}

size_t countColours(const Bitmap& bm, size_t limit) {
    std::unordered_set<uint32_t> seen;
    for (int32_t y = 0; y < bm.height; ++y)
        for (int32_t x = 0; x < bm.width; ++x) {
            seen.insert(rgbKey(bm.pixel(x, y)));
            // A result of limit + 1 means "more than limit", not the true number: with limit 256
            // and 1000 colours it returns 257.
            if (seen.size() > limit) return seen.size();
        }
    return seen.size();
}

}  // namespace xwdhost
