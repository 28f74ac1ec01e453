// The deflate stage through libdeflate, and the joining trick. Libdeflate compresses whole
// buffers only and always ends with a final block: a continued piece is decoded again by
// zlib's inflate with Z_BLOCK, which stops at each block boundary and tells where the next
// block header starts, to find the final block's header bit and how many bits of the last byte
// are used; the decoded bytes must equal the piece, else the piece is compressed by zlib
// instead.
#include <libdeflate.h>

#include <cstring>

#include "stages.h"

namespace xwdhost {
namespace pngwrite {

LibdeflateDeflater::~LibdeflateDeflater() {
    if (inflating_) inflateEnd(&inflater_);
    if (compressor_) libdeflate_free_compressor(compressor_);
}

size_t LibdeflateDeflater::deflate(const uint8_t* in, size_t size, PieceEnd end,
                                   std::vector<uint8_t>& out, size_t head) {
    if (!compressor_) {
        compressor_ = libdeflate_alloc_compressor(level_);
        if (!compressor_) {
            usable_ = false;
            return 0;
        }
    }
    const size_t capacity = libdeflate_deflate_compress_bound(compressor_, size) + 8;
    if (out.size() < head + capacity + 4) out.resize(head + capacity + 4);
    uint8_t* data = out.data() + head;
    size_t written = libdeflate_deflate_compress(compressor_, in, size, data, capacity);
    if (written && end == PieceEnd::Continued) written = makeContinuable(data, written, in, size);
    return written;
}

// Clears the final-block bit of the raw deflate stream at `data` and appends an empty stored
// block; the new size, or 0 when the stream does not decode to the `rawSize` bytes at `raw`.
// The caller leaves 8 bytes of room after the stream.
size_t LibdeflateDeflater::makeContinuable(uint8_t* data, size_t size, const uint8_t* raw,
                                           size_t rawSize) {
    if (!inflating_) {
        std::memset(&inflater_, 0, sizeof inflater_);
        if (inflateInit2(&inflater_, -15) != Z_OK) return 0;
        inflating_ = true;
    } else if (inflateReset(&inflater_) != Z_OK) {
        return 0;
    }
    if (check_.size() < rawSize + 1) check_.resize(rawSize + 1);
    inflater_.next_in = data;
    inflater_.avail_in = uInt(size);
    inflater_.next_out = check_.data();
    inflater_.avail_out = uInt(rawSize + 1);
    size_t headerByte = 0;  // where the header of the block being decoded starts
    unsigned headerBit = 1;
    unsigned unused = 0;
    for (int stalls = 0;;) {
        const uInt before = inflater_.avail_in, room = inflater_.avail_out;
        const int ret = inflate(&inflater_, Z_BLOCK);
        if (ret != Z_OK && ret != Z_BUF_ERROR) return 0;
        const int type = inflater_.data_type;
        if (type & 128) {  // just after a block's end
            unused = unsigned(type & 7);
            if (type & 64) break;  // the final block
            const size_t used = size_t(inflater_.next_in - data);
            headerByte = unused ? used - 1 : used;
            headerBit = unused ? 0x100u >> unused : 1u;
            if (headerByte >= size) return 0;
        }
        if (inflater_.avail_in == before && inflater_.avail_out == room && !(type & 128)) {
            if (++stalls > 2) return 0;
        } else {
            stalls = 0;
        }
    }
    if (inflater_.avail_in != 0 || inflater_.total_out != rawSize ||
        std::memcmp(check_.data(), raw, rawSize) != 0)
        return 0;
    data[headerByte] = uint8_t(data[headerByte] & ~headerBit);
    // The empty stored block: three header bits of 0 after the last used bit, padding to the
    // byte, then LEN 0 and NLEN 0xFFFF.
    data[size - 1] = uint8_t(data[size - 1] & (0xFFu >> unused));
    if (unused < 3) data[size++] = 0;
    static const uint8_t lengths[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(data + size, lengths, 4);
    return size + 4;
}

}  // namespace pngwrite
}  // namespace xwdhost
