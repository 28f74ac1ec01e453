// The reference host's own bitmap: indexed (1, 4 or 8 bits per pixel, with a palette) or
// colour (32 bits per pixel, bytes blue, green, red, 0), rows padded to 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "xwdhost/status.h"

namespace xwdhost {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
    friend bool operator!=(Rgb a, Rgb b) { return !(a == b); }
};

inline uint32_t rgbKey(Rgb c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }
inline Rgb rgbFromKey(uint32_t k) { return Rgb{uint8_t(k >> 16), uint8_t(k >> 8), uint8_t(k)}; }
// Rec. 601 luma, rounded; a grey gives its own level back.
inline int luminance(Rgb c) { return (299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000; }
inline Rgb grey(uint8_t v) { return Rgb{v, v, v}; }

// Largest image the host accepts: 2^28 pixels (1 GiB at 32 bits per pixel).
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

// A bitmap of megabytes is filled row after row: large pages where the system offers them
// cut its page faults some 500-fold. Only whole 2 MiB pages inside the block are advised, so a
// file that ends early costs at most one large page more than the rows it held. Blocks of 4 MiB
// or more are advised: a 1920 x 1080 screen (7.9 MiB) spent a third of its load in page faults.
void adviseLargePages(void* block, size_t bytes) noexcept;

// Pixel storage from calloc whose elements a resize leaves as calloc gave them (zero): a large
// fresh block comes from the system as untouched pages, so a bitmap costs memory only where
// rows are written, and a file that ends early costs what it held. Grow only from empty.
template <class T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        void* p = std::calloc(n ? n : 1, sizeof(T));
        if (!p) throw std::bad_alloc();
        adviseLargePages(p, n * sizeof(T));
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { std::free(p); }
    template <class U>
    void construct(U*) noexcept {}  // value-initialised: already zero
    template <class U, class... A>
    void construct(U* p, A&&... args) { ::new (static_cast<void*>(p)) U(std::forward<A>(args)...); }
    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
    friend bool operator!=(const ZeroedAllocator&, const ZeroedAllocator&) { return false; }
};
using PixelData = std::vector<uint8_t, ZeroedAllocator<uint8_t>>;

struct Bitmap {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;   // 1, 4, 8 (palette indices) or 32 (blue, green, red, 0)
    std::vector<Rgb> palette;   // for 1, 4, 8: at most 2^bits entries, covering every index used
    size_t stride = 0;          // bytes per stored row: ((width * bits + 31) / 32) * 4
    bool bottomUp = false;      // rows stored bottom row first
    PixelData data;             // height * stride bytes

    // Sizes the bitmap (zeroed pixels, empty palette). Fails with STATUS_NO_MEMORY past
    // kMaxPixels or when memory runs out, with STATUS_BAD_BITS_PER_PIXEL for other depths.
    Status allocate(int32_t width, int32_t height, int32_t bitsPerPixel, bool bottomUp = false);
    // The checks of allocate, without allocating: what allocate would refuse, and why.
    static Status fits(int32_t width, int32_t height, int32_t bitsPerPixel);

    bool indexed() const { return bitsPerPixel <= 8; }
    // Row y of the picture, 0 = top, whatever the storage order.
    uint8_t* row(int32_t y) { return storageRow(bottomUp ? height - 1 - y : y); }
    const uint8_t* row(int32_t y) const { return storageRow(bottomUp ? height - 1 - y : y); }
    uint8_t* storageRow(int32_t i) { return data.data() + size_t(i) * stride; }
    const uint8_t* storageRow(int32_t i) const { return data.data() + size_t(i) * stride; }

    uint32_t index(int32_t x, int32_t y) const;  // indexed bitmaps only
    void setIndex(int32_t x, int32_t y, uint32_t value);
    Rgb pixel(int32_t x, int32_t y) const;  // any bitmap; indices past the palette give black
    void setPixel(int32_t x, int32_t y, Rgb c);  // colour bitmaps only
};

// Bytes of a row of `width` pixels of `bits` each, padded to 32 bits.
inline size_t paddedStride(int64_t width, int bits) {
    return size_t((width * bits + 31) / 32) * 4;
}

// Index `x` of a row of `bits`-bit values packed from the most significant bit of byte 0.
inline uint32_t packedGet(const uint8_t* row, int32_t x, int bits) {
    if (bits == 8) return row[x];
    const size_t bit = size_t(x) * size_t(bits);
    const uint32_t word = uint32_t(row[bit / 8]) << 8 |
                          ((bit % 8) + bits > 8 ? row[bit / 8 + 1] : 0u);
    return (word >> (16 - bit % 8 - bits)) & ((1u << bits) - 1);
}
inline void packedSet(uint8_t* row, int32_t x, int bits, uint32_t value) {
    if (bits == 8) { row[x] = uint8_t(value); return; }
    const size_t bit = size_t(x) * size_t(bits);
    const unsigned shift = unsigned(16 - bit % 8 - bits);
    const uint32_t mask = ((1u << bits) - 1) << shift;
    uint32_t word = uint32_t(row[bit / 8]) << 8 | ((bit % 8) + bits > 8 ? row[bit / 8 + 1] : 0u);
    word = (word & ~mask) | ((value << shift) & mask);
    row[bit / 8] = uint8_t(word >> 8);
    if ((bit % 8) + bits > 8) row[bit / 8 + 1] = uint8_t(word);
}

// What the pixels hold, for the writers that pick a type by content.
enum class Content { BlackWhite, Grey, Colour };
Content classify(const Bitmap& bitmap);

// The same test a row at a time, for rows in the bitmap's layouts: `bits` 1 to 8, packed
// indices into `palette` (indices past its end are black), or 32, pixels of blue, green, red
// and a byte that is ignored. Rows may come in any order.
class ContentScan {
public:
    ContentScan(int32_t width, int bits, const std::vector<Rgb>& palette);
    void add(const uint8_t* row);
    // True once no further row can change the result (at once for an indexed image whose
    // every palette entry is black or white).
    bool settled() const { return worst_ == ceiling_; }
    Content result() const { return worst_; }

private:
    int32_t width_;
    int bits_;
    Content worst_ = Content::BlackWhite;
    Content ceiling_ = Content::Colour;  // the most any pixel can be
    Content kind_[256] = {};             // indexed: the content of each index
};

// Number of distinct colours, counting no further than `limit` + 1.
size_t countColours(const Bitmap& bitmap, size_t limit);

}  // namespace xwdhost
