// The PNG writer's stages, in the order a picture goes through them:
//   layout.cpp             what the pixels need: colour type, depth, palette (the Plan)
//   pack.cpp               a source row as PNG samples at that depth
//   filter.cpp             the filter byte and the filtered row
//   deflate_zlib.cpp       a piece of filtered rows as raw deflate data, continuable
//   deflate_libdeflate.cpp the same through libdeflate, made continuable afterwards
//   chunks.cpp             chunk framing: signature, IHDR, PLTE, IDAT, IEND
//   write.cpp              pieces on worker threads, joined into one file, in memory or on disk
//
// The picture is cut into pieces of whole rows; worker threads take pieces from a shared
// counter (text rows cost far more than flat background, so equal strips would balance badly),
// pack and filter each row in a small buffer of their own and deflate the piece as raw deflate
// data (through zlib, after the rows before it as a dictionary: write.cpp, Worker). Every
// piece but the last ends on a byte boundary after an empty stored block and
// without a final block, so the pieces joined in order are one deflate stream; their Adler-32s
// are folded with adler32_combine. The pieces go into one IDAT chunk (cut between pieces past
// 1 GiB), framed here (libpng takes no compressed data), its CRC folded from the pieces' with
// crc32_combine.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "xwdhost/bitmap.h"
#include "xwdhost/png_writer.h"
#include "xwdhost/status.h"

#ifdef XWD_HAVE_LIBDEFLATE
struct libdeflate_compressor;
struct libdeflate_decompressor;
#endif

namespace xwdhost {
namespace pngwrite {

// ---- layout ---------------------------------------------------------------------------------

// A set of at most 256 colours (24-bit keys), open addressing; values are palette indices.
class ColourSet {
public:
    static constexpr size_t kLimit = 256;
    // False when the key is new and the set already holds kLimit keys.
    bool insert(uint32_t key) {
        size_t i = slot(key);
        while (keys_[i] && keys_[i] != key + 1) i = (i + 1) & (kSlots - 1);
        if (keys_[i]) return true;
        if (size_ == kLimit) return false;
        keys_[i] = key + 1;
        ++size_;
        return true;
    }
    size_t size() const { return size_; }
    std::vector<uint32_t> keys() const {
        std::vector<uint32_t> out;
        for (uint32_t k : keys_)
            if (k) out.push_back(k - 1);
        return out;
    }
    void setValue(uint32_t key, uint8_t v) { values_[find(key)] = v; }
    uint8_t value(uint32_t key) const { return values_[find(key)]; }

private:
    static constexpr size_t kSlots = 1024;
    static size_t slot(uint32_t key) { return (key * 0x9E3779B1u) >> 22; }
    size_t find(uint32_t key) const {
        size_t i = slot(key);
        while (keys_[i] != key + 1) i = (i + 1) & (kSlots - 1);  // only for keys present
        return i;
    }
    uint32_t keys_[kSlots] = {};
    uint8_t values_[kSlots] = {};
    size_t size_ = 0;
};

// A 32-bit pixel (blue, green, red, x) as a ColourSet key.
inline uint32_t keyAt(const uint8_t* p) { return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// Which rows are filtered: libpng's rule, palettes and depths below 8 bits compress best
// unfiltered; the rest take the adaptive choice of filter per row, unless a trial of sample
// pieces finds them smaller unfiltered (write.cpp, kTrialPieces).
enum class RowFilter { None, Adaptive };

// The layout and what turns a source row into PNG samples.
struct Plan {
    PngLayout layout;
    const Bitmap* bitmap = nullptr;
    size_t rowBytes = 0;  // PNG bytes of a row, without the filter byte
    int filterBpp = 1;    // bytes of a pixel for the filters (1 below 8 bits)
    RowFilter filter = RowFilter::None;
    int greyStep = 1;            // grey from colour: sample = red / greyStep
    uint8_t greySample[256] = {};  // grey from colour: red -> red / greyStep, without dividing
    uint8_t sampleOf[256] = {};  // indexed source: index -> PNG sample
    ColourSet colours;           // colour source, palette PNG: colour -> index
};

// The plan for `bitmap`, its colours counted on up to `threads` threads; fails for an empty
// picture or a bitmap smaller than its size.
Status makePlan(const Bitmap& bitmap, Plan& plan, size_t threads, RowGate* rows = nullptr);
// The load behind the writer (PngWriteOptions::rows) ended without the rows it needed.
inline Status rowsMissing() { return Status::fail(STATUS_READ_FAILED, "the picture's rows did not all come"); }

// ---- rows -----------------------------------------------------------------------------------

// Row y of the picture as PNG samples (plan.rowBytes bytes at `out`).
void packRow(const Plan& plan, int32_t y, uint8_t* out);

// Which loops filterRow runs: the fastest the processor has, or one named (the tests compare
// them; Sse2 and Avx2 are x86-64's).
enum class FilterPath { Best, Portable, Sse2, Avx2 };
// Whether this build and processor can run `path`.
bool filterPathAvailable(FilterPath path);

// The filter byte and the filtered row (n + 1 bytes) at `out`, from the row `cur` and the one
// above it, `prev` (zeros for the first); `bpp` is at most 8.
void filterRow(const uint8_t* prev, const uint8_t* cur, size_t n, int bpp, RowFilter filter,
               uint8_t* out, FilterPath path = FilterPath::Best);

// ---- deflate --------------------------------------------------------------------------------

// Whether a piece ends the stream (a final block) or is continued by the next piece (no final
// block; ends on a byte boundary after an empty stored block).
enum class PieceEnd { Continued, Final };

// Raw deflate of `size` bytes at `in`, written at `out` + `head` (`out` grows as needed and
// keeps 4 bytes of room after the data); the size written, 0 when memory runs out. One object
// per thread, reused from piece to piece. `dictionary` (at most kDictionaryBytes) is what the
// stream holds just before the piece: the piece may refer back into it, as a decoder of the
// joined stream has it in its window.
constexpr size_t kDictionaryBytes = size_t(32) << 10;
class ZlibDeflater {
public:
    ZlibDeflater(int level, RowFilter filter) : level_(level), filter_(filter) {}
    ~ZlibDeflater();
    ZlibDeflater(const ZlibDeflater&) = delete;
    ZlibDeflater& operator=(const ZlibDeflater&) = delete;
    size_t deflate(const uint8_t* in, size_t size, PieceEnd end, std::vector<uint8_t>& out, size_t head,
                   const uint8_t* dictionary = nullptr, size_t dictionarySize = 0);

private:
    const int level_;
    const RowFilter filter_;
    z_stream stream_;
    bool open_ = false;
};

#ifdef XWD_HAVE_LIBDEFLATE
// The same through libdeflate, which compresses whole buffers only: a continued piece is
// decoded again to find its final block and made continuable (see makeContinuable: libdeflate's
// decoder for a piece of one block, zlib's inflate for more); 0 when that fails too, and the
// caller takes zlib instead. usable() turns false for good when no compressor can be had.
class LibdeflateDeflater {
public:
    explicit LibdeflateDeflater(int level) : level_(level) {}
    ~LibdeflateDeflater();
    LibdeflateDeflater(const LibdeflateDeflater&) = delete;
    LibdeflateDeflater& operator=(const LibdeflateDeflater&) = delete;
    bool usable() const { return usable_; }
    size_t deflate(const uint8_t* in, size_t size, PieceEnd end, std::vector<uint8_t>& out, size_t head);

private:
    size_t makeContinuable(uint8_t* data, size_t size, const uint8_t* raw, size_t rawSize);
    size_t continueOneBlock(uint8_t* data, size_t size, const uint8_t* raw, size_t rawSize);
    size_t continueBlocks(uint8_t* data, size_t size, const uint8_t* raw, size_t rawSize);
    const int level_;
    bool usable_ = true;
    libdeflate_compressor* compressor_ = nullptr;
    libdeflate_decompressor* decompressor_ = nullptr;
    z_stream inflater_;
    bool inflating_ = false;
    std::vector<uint8_t> check_;
};
#endif

// ---- chunks ---------------------------------------------------------------------------------

// Adler-32 of `size` bytes (any size), for the zlib stream's check; CRC-32 of `size` bytes
// (any size) after `crc`, for the chunks. libdeflate's (vectorised) where the build has it.
uint32_t adler(const uint8_t* data, size_t size);
uint32_t crc(uint32_t crc, const uint8_t* data, size_t size);

void putBe32(uint8_t* p, uint32_t v);
// The signature, IHDR and, for a palette, PLTE.
void headChunks(const Plan& plan, std::vector<uint8_t>& out);
// Where a piece is in the stream: the first piece carries the zlib header.
enum class PiecePlace { First, Later };
// Bytes before a piece's deflate data: the zlib header, for the first piece.
inline size_t zlibHead(PiecePlace place) { return place == PiecePlace::First ? 2 : 0; }
// The zlib header for `level` (2 bytes at `out`): deflate, 32 KiB window, the level's class,
// no dictionary.
void zlibHeader(uint8_t* out, int level);

// A piece of the zlib stream as it goes into the file: its bytes (the zlib header first for the
// first piece, then raw deflate data) and their CRC-32, the Adler-32 and size of the filtered
// rows it holds, and the framing that frameIdats puts around it (before: an IDAT chunk's length
// and type where a chunk starts; after: the stream's Adler-32 in the last piece, then the
// chunk's CRC where a chunk ends).
struct Piece {
    std::vector<uint8_t> bytes;
    uint32_t crc = 0;
    uint32_t adler = 1;
    size_t rawSize = 0;
    uint8_t before[8] = {};
    uint8_t after[8] = {};
    size_t beforeSize = 0, afterSize = 0;
};

// The most bytes of pieces that frameIdats puts in one IDAT chunk (the format allows 2^31 - 1).
constexpr size_t kIdatLimit = size_t(1) << 30;
// Frames the pieces, in order, as IDAT chunks of whole pieces, each of at most `limit` bytes of
// them (or one piece), the last also holding the stream's Adler-32: one chunk header per chunk,
// not per piece, which small pieces of flat pictures would feel. CRCs are folded from the
// pieces' own with crc32_combine.
void frameIdats(std::vector<Piece>& pieces, uint32_t streamAdler, size_t limit);
// IEND.
void tailChunks(std::vector<uint8_t>& out);

// ---- threads --------------------------------------------------------------------------------

// Runs fn(t) for t = 0 .. count - 1, each on a thread of its own (t = 0 on the caller's); when
// threads cannot be had, the caller runs the rest.
template <typename Fn>
void onThreads(size_t count, Fn fn) {
    std::vector<std::thread> helpers;
    size_t started = 1;
    try {
        for (; started < count; ++started) helpers.emplace_back(fn, started);
    } catch (const std::system_error&) {
    }
    fn(size_t(0));
    for (size_t t = started; t < count; ++t) fn(t);
    for (std::thread& h : helpers) h.join();
}

}  // namespace pngwrite
}  // namespace xwdhost
