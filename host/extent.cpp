/*
 * Works out from the leading bytes of an image how long it is, so that a caller holding part of a
 * stream knows whether to read on. The answer is an Extent: More gives a byte count to reach
 * before asking again, Ends a count that is already in, and Unsized means the bytes do not tell.
 * imageExtent chooses the parser by type; the XWD one starts from the header on each call, while
 * the PNG one continues at the resume offset of the Extent handed back to it.
 */
#include "xwdhost/extent.h"

#include <algorithm>
#include <cstring>

#include "xwdhost/decode_limits.h"
#include "xwdhost/input.h"
#include "xwdhost/xwd_header.h"

namespace xwdhost {
namespace {

uint32_t big32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

Extent reaching(Extent::Kind kind, uint64_t bytes, uint64_t width = 0, uint64_t height = 0) {
    Extent e;
    e.kind = kind;
    e.bytes = bytes;
    e.width = width;
    e.height = height;
    return e;
}

// At least `bytes` in all: read on if fewer are in.
Extent upTo(uint64_t bytes, size_t size, Extent::Kind then, uint64_t width = 0, uint64_t height = 0) {
    return reaching(size < bytes ? Extent::More : then, bytes, width, height);
}

bool chunkTypeValid(const uint8_t* t) {
    for (int i = 0; i < 4; ++i)
        if (!((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z'))) return false;
    return true;
}

}  // namespace

uint64_t streamByteLimit(uint64_t maxPixels) {
    const uint64_t pixels = maxPixels ? maxPixels : kDefaultPixelLimit;
    // Sixteen bytes a pixel plus 64 MiB: a limit of 1,000,000 pixels allows 16,000,000 +
    // 67,108,864 = 83,108,864 bytes.
    return 16 * pixels + (uint64_t(64) << 20);
}

Extent xwdExtent(const uint8_t* data, size_t size, bool headerOnly) {
    const int generation = xwdSignature(data, size);
    if (generation == 0) return reaching(Extent::Unsized, size);
    const size_t fixed = generation == 11 ? 100 : 40;
    if (size < fixed) return reaching(Extent::More, fixed);
    XwdHeader header;
    if (!parseXwdHeader(data, size, header)) return reaching(Extent::Unsized, size);
    // Both sides stay 0 for the older generation unless each is positive as a signed 32-bit value.
    uint64_t width = 0, height = 0;
    if (generation == 11) {
        width = uint64_t(header.get(XwdFieldId::PixmapWidth));
        height = uint64_t(header.get(XwdFieldId::PixmapHeight));
    } else if (int32_t(header.get(XwdFieldId::PixmapWidth)) > 0 && int32_t(header.get(XwdFieldId::PixmapHeight)) > 0) {
        width = uint64_t(int32_t(header.get(XwdFieldId::PixmapWidth)));
        height = uint64_t(int32_t(header.get(XwdFieldId::PixmapHeight)));
    }
    // What info shows of the window name: one byte past its cap tells a longer name.
    const uint64_t shown = std::min<uint64_t>(uint64_t(header.get(XwdFieldId::HeaderSize)),
                                              fixed + kWindowNameCap + 1);
    uint64_t required = 0;
    if (headerOnly) {
        // The header and the colour map (the module reads both before any row), when they are
        // of a size a header can have; else what info shows.
        constexpr uint64_t kHeaderRoom = uint64_t(16) << 20;
        const int64_t colours = generation == 11 ? header.get(XwdFieldId::Ncolors)
                                                 : header.get(XwdFieldId::WindowNcolors);
        // A colour takes 12 bytes in generation 11 and 8 otherwise, so 256 colours add 3072 or
        // 2048; a count of zero or less adds nothing.
        const uint64_t map = colours > 0 ? uint64_t(colours) * (generation == 11 ? 12 : 8) : 0;
        const uint64_t whole = uint64_t(header.get(XwdFieldId::HeaderSize)) + map;
        return upTo(whole <= kHeaderRoom ? whole : shown, size, Extent::Ends, width, height);
    }
    if (!xwdRequiredBytes(data, size, required)) return upTo(shown, size, Extent::Unsized, width, height);
    Extent e = upTo(required, size, Extent::Ends, width, height);
    // Set only here, where the count covers the whole image as its header describes it.
    e.final = true;
    return e;
}

Extent pngExtent(const uint8_t* data, size_t size, bool headerOnly, const Extent& at) {
    constexpr uint64_t kSignature = 8, kChunkHead = 8, kChunkTail = 4;
    uint64_t pos = at.resume ? at.resume : kSignature;
    // Starting from the earlier answer keeps the width and height when the walk resumes past IHDR.
    Extent e = at;
    e.kind = Extent::More;
    // Only a chunk's 8-byte head must be in; its data is skipped by length, so pos may pass size.
    while (pos + kChunkHead <= size) {
        const uint8_t* chunk = data + pos;
        const uint32_t length = big32(chunk);
        if (length > 0x7fffffffu || !chunkTypeValid(chunk + 4)) return reaching(Extent::Unsized, size);
        const bool ihdr = std::memcmp(chunk + 4, "IHDR", 4) == 0;
        if (pos == kSignature && !ihdr) return reaching(Extent::Unsized, size);
        if (ihdr && pos == kSignature) {
            // The width and height end at byte 8 + 8 + 8 = 24; with less, the next call returns to
            // this same chunk.
            if (size < pos + kChunkHead + 8) {
                e.bytes = pos + kChunkHead + 8;
                e.resume = pos;
                return e;
            }
            e.width = big32(chunk + 8);
            e.height = big32(chunk + 12);
        }
        // The sum is 64-bit, so a large length cannot wrap. An IHDR of 13 bytes at 8 leads to 8 +
        // 8 + 13 + 4 = 33, and with no more in, the request is for 41.
        const uint64_t next = pos + kChunkHead + length + kChunkTail;
        if (std::memcmp(chunk + 4, "IEND", 4) == 0 || (headerOnly && ihdr)) {
            Extent end = upTo(next, size, Extent::Ends, e.width, e.height);
            end.resume = pos;
            return end;
        }
        pos = next;
    }
    e.bytes = pos + kChunkHead;
    e.resume = pos;
    return e;
}

Extent imageExtent(FileType type, const uint8_t* data, size_t size, bool headerOnly, const Extent& at) {
    if (type == FileType::Xwd) return xwdExtent(data, size, headerOnly);
    if (type == FileType::Png) return pngExtent(data, size, headerOnly, at);
    if (isNetpbm(type)) return netpbmExtent(data, size, headerOnly, at);
    return reaching(Extent::Unsized, size);
}

}  // namespace xwdhost
