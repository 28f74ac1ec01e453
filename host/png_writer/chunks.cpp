// The chunk framing stage: the file's signature and chunks around the deflate data, CRCs from
// zlib; the Adler-32 of the zlib stream.
#ifdef XWD_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstring>

#include "stages.h"

namespace xwdhost {
namespace pngwrite {
namespace {

void addChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
    uint8_t be[4];
    putBe32(be, uint32_t(size));
    out.insert(out.end(), be, be + 4);
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    putBe32(be, uint32_t(crc32(0L, out.data() + start, uInt(size + 4))));
    out.insert(out.end(), be, be + 4);
}

}  // namespace

void putBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void headChunks(const Plan& plan, std::vector<uint8_t>& out) {
    const PngLayout& l = plan.layout;
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.assign(signature, signature + 8);
    uint8_t ihdr[13];
    putBe32(ihdr, uint32_t(plan.bitmap->width));
    putBe32(ihdr + 4, uint32_t(plan.bitmap->height));
    ihdr[8] = uint8_t(l.bitDepth);
    ihdr[9] = uint8_t(l.colourType);
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
    addChunk(out, "IHDR", ihdr, sizeof ihdr);
    if (l.colourType == PngColourType::Palette) {
        std::vector<uint8_t> plte;
        for (Rgb c : l.palette) plte.insert(plte.end(), {c.r, c.g, c.b});
        addChunk(out, "PLTE", plte.data(), plte.size());
    }
}

size_t frameIdat(uint8_t* c, size_t deflated, PiecePlace place, int level) {
    if (place == PiecePlace::First) {  // the zlib header: deflate, 32 KiB window, the level's class, no dictionary
        static const uint8_t flags[10] = {0x01, 0x01, 0x5E, 0x5E, 0x5E, 0x5E, 0x9C, 0xDA, 0xDA, 0xDA};
        c[8] = 0x78;
        c[9] = flags[level];
    }
    const size_t dataSize = deflated + idatHead(place) - 8;
    putBe32(c, uint32_t(dataSize));
    std::memcpy(c + 4, "IDAT", 4);
    putBe32(c + 8 + dataSize, uint32_t(crc32(0L, c + 4, uInt(dataSize + 4))));
    return 12 + dataSize;
}

void tailChunks(uint32_t streamAdler, std::vector<uint8_t>& out) {
    uint8_t check[4];
    putBe32(check, streamAdler);
    addChunk(out, "IDAT", check, 4);
    addChunk(out, "IEND", nullptr, 0);
}

uint32_t adler(const uint8_t* data, size_t n) {
#ifdef XWD_HAVE_LIBDEFLATE
    return libdeflate_adler32(1, data, n);
#else
    uLong a = adler32(0L, Z_NULL, 0);
    for (size_t done = 0; done < n;) {  // zlib takes 32-bit lengths
        const uInt len = uInt(std::min<size_t>(n - done, 1u << 30));
        a = adler32(a, data + done, len);
        done += len;
    }
    return uint32_t(a);
#endif
}

}  // namespace pngwrite
}  // namespace xwdhost
