// The deflate stage through libdeflate, and the joining trick. Libdeflate compresses whole
// buffers only and always ends with a final block, whose header bit must be cleared and whose
// end, somewhere in the last byte, must be followed by an empty stored block.
//
// A piece of one block (the first header bit set: most pieces of flat pictures) has its final
// bit at bit 0; where in the last byte its end-of-block code ends only matters as whether 3
// bits are left for the stored block's header, and of the two ways to append it, at most one
// decodes: libdeflate's decoder tries the likely one, then the other, and must give the piece.
// A piece of several blocks is decoded again by zlib's inflate with Z_BLOCK, which stops at
// each block boundary and tells where the next block header starts and how many bits of the
// last byte are used. Either way the decoded bytes must equal the piece, else the piece is
// compressed by zlib instead.
#include <libdeflate.h>

#include <cstring>

#include "stages.h"

namespace xwdhost {
namespace pngwrite {

namespace {

// The empty stored block after the end of a block whose last byte has `unused` bits left: three
// header bits of 0 after the last used bit (in a byte of its own when fewer than 3 are left),
// padding to the byte, then LEN 0 and NLEN 0xFFFF. The new size; `data` has 5 bytes of room.
size_t appendEmptyStored(uint8_t* data, size_t size, unsigned unused) {
    data[size - 1] = uint8_t(data[size - 1] & (0xFFu >> unused));
    if (unused < 3) data[size++] = 0;
    static const uint8_t lengths[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(data + size, lengths, 4);
    return size + 4;
}

}  // namespace

LibdeflateDeflater::~LibdeflateDeflater() {
    if (inflating_) inflateEnd(&inflater_);
    if (decompressor_) libdeflate_free_decompressor(decompressor_);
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
    if (data[0] & 1) {
        const size_t joined = continueOneBlock(data, size, raw, rawSize);
        if (joined) return joined;
    }
    return continueBlocks(data, size, raw, rawSize);
}

// A stream of one block: its final bit cleared, each way of appending the stored block checked
// by decoding it with a final empty block after it (7 bytes at most past `size`). 0 when
// neither decodes to the piece; the stream is then as it was.
size_t LibdeflateDeflater::continueOneBlock(uint8_t* data, size_t size, const uint8_t* raw,
                                            size_t rawSize) {
    if (!decompressor_) {
        decompressor_ = libdeflate_alloc_decompressor();
        if (!decompressor_) return 0;
    }
    if (check_.size() < rawSize + 1) check_.resize(rawSize + 1);
    const uint8_t last = data[size - 1];
    // A set bit among the last byte's top three is a used bit: fewer than 3 are left for sure.
    const bool surelyFew = (last & 0xE0u) != 0;
    static const uint8_t finalEmptyBlock[2] = {0x03, 0x00};  // final, fixed codes, end of block
    data[0] = uint8_t(data[0] & ~1u);
    for (int attempt = 0; attempt < (surelyFew ? 1 : 2); ++attempt) {
        const bool few = surelyFew || attempt == 1;
        data[size - 1] = last;
        const size_t joined = appendEmptyStored(data, size, few ? 0u : 3u);
        std::memcpy(data + joined, finalEmptyBlock, 2);
        size_t in = 0, out = 0;
        const libdeflate_result r = libdeflate_deflate_decompress_ex(
            decompressor_, data, joined + 2, check_.data(), rawSize + 1, &in, &out);
        if (r == LIBDEFLATE_SUCCESS && in == joined + 2 && out == rawSize &&
            std::memcmp(check_.data(), raw, rawSize) == 0)
            return joined;
    }
    data[size - 1] = last;
    data[0] = uint8_t(data[0] | 1u);
    return 0;
}

// A stream of any number of blocks, walked by zlib's inflate.
size_t LibdeflateDeflater::continueBlocks(uint8_t* data, size_t size, const uint8_t* raw,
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
    return appendEmptyStored(data, size, unused);
}

}  // namespace pngwrite
}  // namespace xwdhost
