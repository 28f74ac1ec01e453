// The chunk framing stage: the file's signature and chunks around the deflate data, their
// CRCs; the Adler-32 of the zlib stream.
#ifdef XWD_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstring>

#include "stages.h"

namespace xwdhost {
namespace pngwrite {
namespace {

// Builds a PNG's framing in two ways. The head and tail are small buffers, written whole by one
// helper that adds length, type, data and CRC. The compressed data stays in its pieces: frameIdats
// groups them into chunks and writes only the bytes that go before and after them. It derives each
// chunk's CRC from the pieces' own CRCs, so the compressed bytes are not read again.
void addChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
    uint8_t be[4];
    putBe32(be, uint32_t(size));
    out.insert(out.end(), be, be + 4);
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    // The CRC covers the type and the data but not the length, hence `start` is taken after the
    // length.
    putBe32(be, crc(0, out.data() + start, size + 4));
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

void zlibHeader(uint8_t* out, int level) {
    static const uint8_t flags[10] = {0x01, 0x01, 0x5E, 0x5E, 0x5E, 0x5E, 0x9C, 0xDA, 0xDA, 0xDA};
    out[0] = 0x78;
    // The second byte makes the pair, read big-endian, a multiple of 31: 0x789C is 30876, or 31 *
    // 996. `level` indexes the table unchecked, so it must be 0 to 9.
    out[1] = flags[level];
}

void frameIdats(std::vector<Piece>& pieces, uint32_t streamAdler, size_t limit) {
    static const uint8_t type[4] = {'I', 'D', 'A', 'T'};
    for (size_t first = 0; first < pieces.size();) {
        size_t end = first, bytes = 0;
        // The first piece is taken whatever its size, so one above `limit` gets its own chunk and
        // the loop still advances. With limit 100, pieces of 60, 30 and 50 bytes give chunks of 90
        // and 50.
        do {
            bytes += pieces[end].bytes.size();
            ++end;
        } while (end < pieces.size() && bytes + pieces[end].bytes.size() <= limit);
        const bool last = end == pieces.size();
        Piece& opening = pieces[first];
        // The last chunk also carries the Adler-32, whose 4 bytes are not counted against `limit`.
        putBe32(opening.before, uint32_t(bytes + (last ? 4 : 0)));
        std::memcpy(opening.before + 4, type, 4);
        opening.beforeSize = 8;
        uLong sum = crc(0, type, 4);
        for (size_t i = first; i < end; ++i)
            sum = crc32_combine(sum, pieces[i].crc, z_off_t(pieces[i].bytes.size()));
        Piece& closing = pieces[end - 1];
        closing.afterSize = 0;
        if (last) {
            putBe32(closing.after, streamAdler);
            // The Adler-32 is chunk data, so it must enter the sum before the CRC is written
            // behind it.
            sum = crc(uint32_t(sum), closing.after, 4);
            closing.afterSize = 4;
        }
        putBe32(closing.after + closing.afterSize, uint32_t(sum));
        closing.afterSize += 4;
        first = end;
    }
}

void tailChunks(std::vector<uint8_t>& out) { addChunk(out, "IEND", nullptr, 0); }

#ifndef XWD_HAVE_LIBDEFLATE
namespace {
// zlib's checksums take 32-bit lengths: `sum` (crc32 or adler32) from `a` over the `n` bytes at
// `data`, a GiB at a time.
template <typename Sum>
uint32_t inChunks(Sum sum, uLong a, const uint8_t* data, size_t n) {
    for (size_t done = 0; done < n;) {
        const uInt len = uInt(std::min<size_t>(n - done, 1u << 30));
        a = sum(a, data + done, len);
        done += len;
    }
    return uint32_t(a);
}
}  // namespace
#endif

// Pass 0 to start, or an earlier result to continue over the bytes that follow.
uint32_t crc(uint32_t c, const uint8_t* data, size_t n) {
#ifdef XWD_HAVE_LIBDEFLATE
    return libdeflate_crc32(c, data, n);
#else
    return inChunks(crc32, c, data, n);
#endif
}

uint32_t adler(const uint8_t* data, size_t n) {
#ifdef XWD_HAVE_LIBDEFLATE
    // An Adler-32 starts from 1, which is also what zlib's adler32 returns for Z_NULL.
    return libdeflate_adler32(1, data, n);
#else
    return inChunks(adler32, adler32(0L, Z_NULL, 0), data, n);
#endif
}

}  // namespace pngwrite
}  // namespace xwdhost
