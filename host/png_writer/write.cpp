// The PNG writer. The picture is cut into pieces of whole rows; worker threads take pieces from
// a shared counter (text rows cost far more than flat background, so equal strips would
// balance badly), turn each row into PNG samples in a small buffer of their own, filter it and
// deflate the piece as raw deflate data. Every piece but the last ends on a byte boundary
// after an empty stored block and without a final block, so the pieces joined in order are
// one deflate stream; their Adler-32s are folded with adler32_combine. Each piece is one IDAT
// chunk, framed here (libpng takes no compressed data), CRCs from zlib.
//
// zlib's pieces end in Z_SYNC_FLUSH, which does exactly that. Libdeflate compresses whole
// buffers only: its piece is decoded again by zlib's inflate with Z_BLOCK, which stops at each
// block boundary and tells where the next block header starts, to find the final block's
// header bit and how many bits of the last byte are used; the decoded bytes must equal the
// piece, else the piece is compressed by zlib instead.
#include "xwdhost/png_writer.h"

#include <zlib.h>
#ifdef XWD_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include "xwdhost/file_io.h"
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace xwdhost {
namespace {

// About this many bytes of filtered rows per piece, and never fewer rows than this: a piece
// starts with an empty dictionary, so pieces must not be small, and there must be enough of
// them to keep every thread busy to the end.
constexpr size_t kPieceBytes = size_t(96) << 10;
constexpr int32_t kMinPieceRows = 8;

// ---- the layout ----------------------------------------------------------------------------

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

inline uint32_t keyAt(const uint8_t* p) {  // blue, green, red, x
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Smallest depth of 1, 2, 4 and 8 bits whose grey levels (multiples of 255 / (2^depth - 1))
// hold every level present.
int greyDepth(const bool present[256]) {
    for (int depth : {1, 2, 4}) {
        const int step = 255 / ((1 << depth) - 1);
        bool fits = true;
        for (int v = 0; v < 256 && fits; ++v) fits = !present[v] || v % step == 0;
        if (fits) return depth;
    }
    return 8;
}

int paletteDepth(size_t count) { return count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8; }

// The layout and what turns a source row into PNG samples.
struct Plan {
    PngLayout layout;
    const Bitmap* bitmap = nullptr;
    size_t rowBytes = 0;  // PNG bytes of a row, without the filter byte
    int filterBpp = 1;    // bytes of a pixel for the filters (1 below 8 bits)
    bool adaptive = false;
    int greyStep = 1;       // grey from colour: sample = red / greyStep
    uint8_t sampleOf[256] = {};  // indexed source: index -> PNG sample
    ColourSet colours;           // colour source, palette PNG: colour -> index
};

void decide(Plan& plan, bool allGrey, const bool levels[256], size_t count, bool many) {
    PngLayout& l = plan.layout;
    const int gd = allGrey ? greyDepth(levels) : 99;
    const int pd = many ? 99 : paletteDepth(count);
    if (allGrey && gd <= pd) {
        l.colourType = 0;
        l.bitDepth = gd;
    } else if (!many) {
        l.colourType = 3;
        l.bitDepth = pd;
    } else {
        l.colourType = 2;
        l.bitDepth = 8;
    }
    plan.greyStep = 255 / ((1 << l.bitDepth) - 1);
    const int w = plan.bitmap->width;
    const size_t samples = size_t(w) * (l.colourType == 2 ? 3 : 1);
    plan.rowBytes = (samples * size_t(l.bitDepth) + 7) / 8;
    plan.filterBpp = l.colourType == 2 ? 3 : 1;
    // libpng's rule: palettes and depths below 8 bits compress best unfiltered.
    plan.adaptive = l.colourType != 3 && l.bitDepth == 8;
}

void planIndexed(Plan& plan) {
    const Bitmap& bm = *plan.bitmap;
    bool used[256] = {};
    for (int32_t y = 0; y < bm.height; ++y) {
        const uint8_t* row = bm.row(y);
        if (bm.bitsPerPixel == 8)
            for (int32_t x = 0; x < bm.width; ++x) used[row[x]] = true;
        else
            for (int32_t x = 0; x < bm.width; ++x) used[packedGet(row, x, bm.bitsPerPixel)] = true;
    }
    auto colourOf = [&](size_t i) { return i < bm.palette.size() ? bm.palette[i] : Rgb{}; };
    std::vector<uint32_t> keys;
    bool allGrey = true, levels[256] = {};
    for (size_t i = 0; i < 256; ++i) {
        if (!used[i]) continue;
        const Rgb c = colourOf(i);
        keys.push_back(rgbKey(c));
        if (c.r == c.g && c.g == c.b)
            levels[c.r] = true;
        else
            allGrey = false;
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    decide(plan, allGrey, levels, keys.size(), false);
    if (plan.layout.colourType == 3)
        for (uint32_t k : keys) plan.layout.palette.push_back(rgbFromKey(k));
    for (size_t i = 0; i < 256; ++i) {
        if (!used[i]) continue;
        const Rgb c = colourOf(i);
        plan.sampleOf[i] = plan.layout.colourType == 0
                               ? uint8_t(c.r / plan.greyStep)
                               : uint8_t(std::lower_bound(keys.begin(), keys.end(), rgbKey(c)) -
                                         keys.begin());
    }
}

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

// What the pixels of some rows hold: the colours (up to ColourSet's limit), greys.
struct ColourScan {
    ColourSet colours;
    bool allGrey = true, many = false;
    bool levels[256] = {};
};

// Rows [y0, y1) into `scan`; stops early once the answer is RGB (`done`, shared).
void scanColours(const Bitmap& bm, int32_t y0, int32_t y1, ColourScan& scan,
                 std::atomic<bool>& done) {
    uint32_t previous = 0xFFFFFFFFu;  // no colour
    for (int32_t y = y0; y < y1; ++y) {
        if (done.load(std::memory_order_relaxed)) return;
        const uint8_t* p = bm.row(y);
        for (int32_t x = 0; x < bm.width; ++x, p += 4) {
            const uint32_t key = keyAt(p);
            if (key == previous) continue;
            previous = key;
            if (scan.allGrey) {
                if (p[0] == p[1] && p[1] == p[2])
                    scan.levels[p[2]] = true;
                else
                    scan.allGrey = false;
            }
            if (!scan.many && !scan.colours.insert(key)) scan.many = true;
            if (scan.many && !scan.allGrey) {
                done = true;
                return;
            }
        }
    }
}

// The colour count and grey test in bands of rows on `threads` threads, then merged: the
// answer depends on the pixels only.
void planColour(Plan& plan, size_t threads) {
    const Bitmap& bm = *plan.bitmap;
    constexpr int32_t kBandRows = 64;
    const size_t bands = std::max<size_t>(1, std::min<size_t>(threads, size_t(bm.height / kBandRows)));
    std::vector<ColourScan> scans(bands);
    std::atomic<bool> done{false};
    onThreads(bands, [&](size_t t) {
        const int32_t y0 = int32_t(int64_t(bm.height) * int64_t(t) / int64_t(bands));
        const int32_t y1 = int32_t(int64_t(bm.height) * int64_t(t + 1) / int64_t(bands));
        scanColours(bm, y0, y1, scans[t], done);
    });
    ColourScan& all = scans[0];
    for (size_t t = 1; t < bands && !done; ++t) {
        const ColourScan& s = scans[t];
        all.allGrey = all.allGrey && s.allGrey;
        for (int v = 0; v < 256; ++v) all.levels[v] = all.levels[v] || s.levels[v];
        all.many = all.many || s.many;
        for (uint32_t k : s.colours.keys())
            if (!all.many && !all.colours.insert(k)) all.many = true;
    }
    if (done) all.many = true, all.allGrey = false;
    plan.colours = all.colours;
    decide(plan, all.allGrey, all.levels, plan.colours.size(), all.many);
    if (plan.layout.colourType == 3) {
        std::vector<uint32_t> keys = plan.colours.keys();
        std::sort(keys.begin(), keys.end());
        for (size_t i = 0; i < keys.size(); ++i) {
            plan.colours.setValue(keys[i], uint8_t(i));
            plan.layout.palette.push_back(rgbFromKey(keys[i]));
        }
    }
}

Status makePlan(const Bitmap& bm, Plan& plan, size_t threads) {
    if (bm.width < 1 || bm.height < 1)
        return Status::fail(STATUS_BAD_FORMAT, "cannot write an empty picture as PNG");
    Status s = Bitmap::fits(bm.width, bm.height, bm.bitsPerPixel);
    if (!s.ok()) return s;
    if (bm.stride < paddedStride(bm.width, bm.bitsPerPixel) ||
        bm.data.size() / bm.stride < size_t(bm.height))
        return Status::fail(STATUS_BAD_POINTER, "bitmap smaller than its size");
    plan.bitmap = &bm;
    if (bm.indexed())
        planIndexed(plan);
    else
        planColour(plan, threads);
    return Status::success();
}

// ---- rows ----------------------------------------------------------------------------------

// Packs `count` samples of `depth` bits, from the most significant bit of each byte.
template <typename Sample>
void pack(uint8_t* out, int32_t count, int depth, Sample sample) {
    if (depth == 8) {
        for (int32_t x = 0; x < count; ++x) out[x] = sample(x);
        return;
    }
    unsigned acc = 0, bits = 0;
    for (int32_t x = 0; x < count; ++x) {
        acc = acc << depth | sample(x);
        bits += unsigned(depth);
        if (bits == 8) {
            *out++ = uint8_t(acc);
            acc = bits = 0;
        }
    }
    if (bits) *out = uint8_t(acc << (8 - bits));
}

// Row y of the picture as PNG samples.
void pngRow(const Plan& plan, int32_t y, uint8_t* out) {
    const Bitmap& bm = *plan.bitmap;
    const uint8_t* src = bm.row(y);
    const int depth = plan.layout.bitDepth;
    const int32_t w = bm.width;
    if (bm.indexed()) {
        const uint8_t* map = plan.sampleOf;
        const int bits = bm.bitsPerPixel;
        if (bits == 8)
            pack(out, w, depth, [&](int32_t x) { return map[src[x]]; });
        else
            pack(out, w, depth, [&](int32_t x) { return map[packedGet(src, x, bits)]; });
        return;
    }
    switch (plan.layout.colourType) {
    case 2:
        for (int32_t x = 0; x < w; ++x, src += 4, out += 3) {
            out[0] = src[2];
            out[1] = src[1];
            out[2] = src[0];
        }
        break;
    case 0: {
        const int step = plan.greyStep;
        pack(out, w, depth, [&](int32_t x) { return uint8_t(src[size_t(x) * 4 + 2] / step); });
        break;
    }
    default: {
        uint32_t lastKey = 0xFFFFFFFFu;
        uint8_t lastIndex = 0;
        pack(out, w, depth, [&](int32_t x) {
            const uint32_t key = keyAt(src + size_t(x) * 4);
            if (key != lastKey) {
                lastKey = key;
                lastIndex = plan.colours.value(key);
            }
            return lastIndex;
        });
        break;
    }
    }
}

// A filtered byte taken as signed, its magnitude.
inline unsigned magnitude(uint8_t v) { return unsigned(std::abs(int(int8_t(v)))); }

// Paeth's predictor without branches, so that the loop vectorises.
inline uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int bc = pb <= pc ? b : c;
    return uint8_t(pa <= pb && pa <= pc ? a : bc);
}

// The filter byte and the filtered row at `out`. Adaptive: of the five filters, the one whose
// bytes, taken as signed, have the smallest sum of magnitudes (libpng's heuristic); the first
// on a tie. `scratch` holds 2 rows. The filters read the unfiltered rows only, so each loop
// stands alone.
void filterRow(const uint8_t* prev, const uint8_t* cur, size_t n, int bpp, bool adaptive,
               uint8_t* out, uint8_t* scratch) {
    if (!adaptive) {
        out[0] = 0;
        std::memcpy(out + 1, cur, n);
        return;
    }
    const size_t b = std::min(size_t(bpp), n);
    uint8_t* trial = scratch;
    uint8_t* kept = scratch + n;
    uint64_t best = 0;
    for (size_t i = 0; i < n; ++i) best += magnitude(cur[i]);
    int bestType = 0;
    const uint8_t* bestRow = cur;
    auto consider = [&](int type) {
        uint64_t sum = 0;
        for (size_t i = 0; i < n; ++i) sum += magnitude(trial[i]);
        if (sum < best) {
            best = sum;
            bestType = type;
            bestRow = trial;
            std::swap(trial, kept);
        }
    };
    std::memcpy(trial, cur, b);
    for (size_t i = b; i < n; ++i) trial[i] = uint8_t(cur[i] - cur[i - b]);
    consider(1);
    for (size_t i = 0; i < n; ++i) trial[i] = uint8_t(cur[i] - prev[i]);
    consider(2);
    for (size_t i = 0; i < b; ++i) trial[i] = uint8_t(cur[i] - (prev[i] >> 1));
    for (size_t i = b; i < n; ++i) trial[i] = uint8_t(cur[i] - ((unsigned(cur[i - b]) + prev[i]) >> 1));
    consider(3);
    for (size_t i = 0; i < b; ++i) trial[i] = uint8_t(cur[i] - prev[i]);  // paeth(0, up, 0) is up
    for (size_t i = b; i < n; ++i) trial[i] = uint8_t(cur[i] - paeth(cur[i - b], prev[i], prev[i - b]));
    consider(4);
    out[0] = uint8_t(bestType);
    std::memcpy(out + 1, bestRow, n);
}

// ---- pieces --------------------------------------------------------------------------------

void putBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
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

struct Piece {
    std::vector<uint8_t> chunk;  // a whole IDAT chunk: length, type, data, CRC
    uint32_t adler = 1;
    size_t rawSize = 0;
};

// What one thread keeps from piece to piece.
class Worker {
public:
    Worker(const Plan& plan, const PngWriteOptions& opt, int32_t rowsPerPiece)
        : plan_(plan), level_(std::clamp(opt.level, 0, 9)), rows_(rowsPerPiece) {
#ifdef XWD_HAVE_LIBDEFLATE
        useLibdeflate_ = opt.deflater != PngDeflater::Zlib;
#endif
    }
    ~Worker() {
        if (deflating_) deflateEnd(&deflater_);
#ifdef XWD_HAVE_LIBDEFLATE
        if (inflating_) inflateEnd(&inflater_);
        if (compressor_) libdeflate_free_compressor(compressor_);
#endif
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // False when memory runs out.
    bool run(size_t index, size_t count, Piece& piece) {
        const Bitmap& bm = *plan_.bitmap;
        const size_t n = plan_.rowBytes;
        const int32_t y0 = int32_t(index) * rows_;
        const int32_t y1 = std::min(bm.height, y0 + rows_);
        const size_t raw = size_t(y1 - y0) * (n + 1);
        if (prev_.size() < n) {
            prev_.resize(n);
            cur_.resize(n);
            scratch_.resize(2 * n);
        }
        if (filtered_.size() < raw) filtered_.resize(raw);
        if (y0 > 0)
            pngRow(plan_, y0 - 1, prev_.data());
        else
            std::fill(prev_.begin(), prev_.end(), uint8_t(0));
        uint8_t* out = filtered_.data();
        for (int32_t y = y0; y < y1; ++y, out += n + 1) {
            pngRow(plan_, y, cur_.data());
            filterRow(prev_.data(), cur_.data(), n, plan_.filterBpp, plan_.adaptive, out,
                      scratch_.data());
            prev_.swap(cur_);
        }
        piece.adler = adler(filtered_.data(), raw);
        piece.rawSize = raw;

        const bool first = index == 0, last = index + 1 == count;
        const size_t head = 8 + (first ? 2 : 0);
        size_t size = 0;
#ifdef XWD_HAVE_LIBDEFLATE
        if (useLibdeflate_) size = withLibdeflate(raw, head, last);
#endif
        if (!size) size = withZlib(raw, head, last);
        if (!size) return false;
        uint8_t* c = packed_.data();
        if (first) {  // the zlib header: deflate, 32 KiB window, the level's class, no dictionary
            static const uint8_t flags[10] = {0x01, 0x01, 0x5E, 0x5E, 0x5E, 0x5E, 0x9C, 0xDA, 0xDA, 0xDA};
            c[8] = 0x78;
            c[9] = flags[level_];
        }
        const size_t dataSize = size + head - 8;
        putBe32(c, uint32_t(dataSize));
        std::memcpy(c + 4, "IDAT", 4);
        putBe32(c + 8 + dataSize, uint32_t(crc32(0L, c + 4, uInt(dataSize + 4))));
        piece.chunk.assign(c, c + 12 + dataSize);
        return true;
    }

private:
    uint8_t* room(size_t size) {
        if (packed_.size() < size) packed_.resize(size);
        return packed_.data();
    }

    // Raw deflate of the filtered rows at packed_ + head, continuable unless last; its size,
    // or 0 when memory runs out.
    size_t withZlib(size_t raw, size_t head, bool last) {
        if (!deflating_) {
            std::memset(&deflater_, 0, sizeof deflater_);
            // Z_FILTERED, as libpng does for filtered rows; the default strategy is larger.
            if (deflateInit2(&deflater_, level_, Z_DEFLATED, -15, 8,
                             plan_.adaptive ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK)
                return 0;
            deflating_ = true;
        } else if (deflateReset(&deflater_) != Z_OK) {
            return 0;
        }
        size_t capacity = deflateBound(&deflater_, uLong(raw)) + 16;
        uint8_t* out = room(head + capacity + 4) + head;
        deflater_.next_in = filtered_.data();
        deflater_.avail_in = uInt(raw);
        size_t produced = 0;
        for (;;) {
            deflater_.next_out = out + produced;
            deflater_.avail_out = uInt(capacity - produced);
            const int ret = deflate(&deflater_, last ? Z_FINISH : Z_SYNC_FLUSH);
            produced = capacity - deflater_.avail_out;
            if (last ? ret == Z_STREAM_END : ret == Z_OK && deflater_.avail_out > 0) break;
            if (ret != Z_OK && ret != Z_BUF_ERROR) return 0;
            capacity *= 2;  // not expected: the bound covers the data
            out = room(head + capacity + 4) + head;
        }
        return produced;
    }

#ifdef XWD_HAVE_LIBDEFLATE
    size_t withLibdeflate(size_t raw, size_t head, bool last) {
        if (!compressor_) {
            compressor_ = libdeflate_alloc_compressor(level_);
            if (!compressor_) {
                useLibdeflate_ = false;
                return 0;
            }
        }
        const size_t capacity = libdeflate_deflate_compress_bound(compressor_, raw) + 8;
        uint8_t* out = room(head + capacity + 4) + head;
        size_t size = libdeflate_deflate_compress(compressor_, filtered_.data(), raw, out, capacity);
        if (size && !last) size = continuable(out, size, raw);
        return size;
    }

    // Clears the final-block bit of the raw deflate stream at `data` and appends an empty
    // stored block; the new size, or 0 when the stream does not decode to the filtered rows.
    // The caller leaves 8 bytes of room after the stream.
    size_t continuable(uint8_t* data, size_t size, size_t raw) {
        if (!inflating_) {
            std::memset(&inflater_, 0, sizeof inflater_);
            if (inflateInit2(&inflater_, -15) != Z_OK) return 0;
            inflating_ = true;
        } else if (inflateReset(&inflater_) != Z_OK) {
            return 0;
        }
        if (check_.size() < raw + 1) check_.resize(raw + 1);
        inflater_.next_in = data;
        inflater_.avail_in = uInt(size);
        inflater_.next_out = check_.data();
        inflater_.avail_out = uInt(raw + 1);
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
        if (inflater_.avail_in != 0 || inflater_.total_out != raw ||
            std::memcmp(check_.data(), filtered_.data(), raw) != 0)
            return 0;
        data[headerByte] = uint8_t(data[headerByte] & ~headerBit);
        // The empty stored block: three header bits of 0 after the last used bit, padding to
        // the byte, then LEN 0 and NLEN 0xFFFF.
        data[size - 1] = uint8_t(data[size - 1] & (0xFFu >> unused));
        if (unused < 3) data[size++] = 0;
        static const uint8_t lengths[4] = {0x00, 0x00, 0xFF, 0xFF};
        std::memcpy(data + size, lengths, 4);
        return size + 4;
    }

    libdeflate_compressor* compressor_ = nullptr;
    z_stream inflater_;
    bool inflating_ = false;
    std::vector<uint8_t> check_;
#endif

    const Plan& plan_;
    const int level_;
    const int32_t rows_;
    bool useLibdeflate_ = false;
    z_stream deflater_;
    bool deflating_ = false;
    std::vector<uint8_t> prev_, cur_, scratch_, filtered_, packed_;
};

// The file as a list of parts: the header chunks, the pieces, the trailer.
struct Parts {
    std::vector<uint8_t> head, tail;
    std::vector<Piece> pieces;
};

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

Status build(const Bitmap& bm, const PngWriteOptions& opt, int32_t rowsPerPiece, Parts& parts) {
    const int wanted = opt.threads > 0 ? opt.threads : availableCores();
    Plan plan;
    Status s = makePlan(bm, plan, size_t(wanted));
    if (!s.ok()) return s;
    const PngLayout& l = plan.layout;
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    parts.head.assign(signature, signature + 8);
    uint8_t ihdr[13];
    putBe32(ihdr, uint32_t(bm.width));
    putBe32(ihdr + 4, uint32_t(bm.height));
    ihdr[8] = uint8_t(l.bitDepth);
    ihdr[9] = uint8_t(l.colourType);
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
    addChunk(parts.head, "IHDR", ihdr, sizeof ihdr);
    if (l.colourType == 3) {
        std::vector<uint8_t> plte;
        for (Rgb c : l.palette) plte.insert(plte.end(), {c.r, c.g, c.b});
        addChunk(parts.head, "PLTE", plte.data(), plte.size());
    }

    int32_t rows = rowsPerPiece;
    if (rows <= 0)
        rows = std::max<int32_t>(kMinPieceRows,
                                 int32_t(std::min<size_t>(kPieceBytes / (plan.rowBytes + 1) + 1,
                                                          size_t(bm.height))));
    const size_t count = (size_t(bm.height) + size_t(rows) - 1) / size_t(rows);
    parts.pieces.resize(count);
    const size_t threads = std::max<size_t>(1, std::min<size_t>(size_t(wanted), count));

    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&]() noexcept {
        try {
            Worker worker(plan, opt, rows);
            while (!failed.load(std::memory_order_relaxed)) {
                const size_t i = next++;
                if (i >= count) break;
                if (!worker.run(i, count, parts.pieces[i])) failed = true;
            }
        } catch (...) {  // memory
            failed = true;
        }
    };
    onThreads(threads, [&](size_t) { work(); });
    if (failed) return Status::fail(STATUS_NO_MEMORY);

    uint32_t sum = parts.pieces[0].adler;
    for (size_t i = 1; i < count; ++i)
        sum = uint32_t(adler32_combine(sum, parts.pieces[i].adler, z_off_t(parts.pieces[i].rawSize)));
    uint8_t check[4];
    putBe32(check, sum);
    addChunk(parts.tail, "IDAT", check, 4);
    addChunk(parts.tail, "IEND", nullptr, 0);
    return Status::success();
}

Status buildAll(const Bitmap& bm, const PngWriteOptions& opt, Parts& parts) {
    try {
        return build(bm, opt, opt.rowsPerPiece, parts);
    } catch (const std::bad_alloc&) {
        return Status::fail(STATUS_NO_MEMORY);
    }
}

#ifndef _WIN32
Status writeFailure() {
    return Status::fail(STATUS_WRITE_FAILED, std::string("write failed: ") + std::strerror(errno));
}
#endif

}  // namespace

PngLayout choosePngLayout(const Bitmap& bitmap) {
    Plan plan;
    if (!makePlan(bitmap, plan, size_t(availableCores())).ok()) return PngLayout{};
    return plan.layout;
}

bool pngHasLibdeflate() {
#ifdef XWD_HAVE_LIBDEFLATE
    return true;
#else
    return false;
#endif
}

int availableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n ? int(n) : 1;
}

Status encodePng(const Bitmap& bitmap, std::vector<uint8_t>& out, const PngWriteOptions& options) {
    out.clear();
    Parts parts;
    Status s = buildAll(bitmap, options, parts);
    if (!s.ok()) return s;
    try {
        size_t total = parts.head.size() + parts.tail.size();
        for (const Piece& p : parts.pieces) total += p.chunk.size();
        out.reserve(total);
        out.insert(out.end(), parts.head.begin(), parts.head.end());
        for (const Piece& p : parts.pieces) out.insert(out.end(), p.chunk.begin(), p.chunk.end());
        out.insert(out.end(), parts.tail.begin(), parts.tail.end());
    } catch (const std::bad_alloc&) {
        return Status::fail(STATUS_NO_MEMORY);
    }
    return Status::success();
}

Status writePngFile(const Bitmap& bitmap, const std::string& path, const PngWriteOptions& options) {
#ifdef _WIN32
    std::vector<uint8_t> bytes;
    Status s = encodePng(bitmap, bytes, options);
    return s.ok() ? writeFile(path, bytes) : s;
#else
    Parts parts;
    Status s = buildAll(bitmap, options, parts);
    if (!s.ok()) return s;
    std::vector<iovec> list;
    try {
        list.reserve(parts.pieces.size() + 2);
    } catch (const std::bad_alloc&) {
        return Status::fail(STATUS_NO_MEMORY);
    }
    list.push_back({parts.head.data(), parts.head.size()});
    for (Piece& p : parts.pieces) list.push_back({p.chunk.data(), p.chunk.size()});
    list.push_back({parts.tail.data(), parts.tail.size()});

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return Status::fail(STATUS_CREATE_FAILED, std::string("cannot create file: ") + std::strerror(errno));
    size_t at = 0;
    while (at < list.size() && s.ok()) {
        const int batch = int(std::min<size_t>(list.size() - at, IOV_MAX));
        const ssize_t n = ::writev(fd, list.data() + at, batch);
        if (n <= 0) {
            if (n == 0) errno = EIO;
            if (n == 0 || errno != EINTR) s = writeFailure();
            continue;
        }
        size_t left = size_t(n);  // skip what was written, part of an entry included
        while (left && left >= list[at].iov_len) left -= list[at++].iov_len;
        if (left) {
            list[at].iov_base = static_cast<uint8_t*>(list[at].iov_base) + left;
            list[at].iov_len -= left;
        }
    }
    if (::close(fd) != 0 && s.ok()) s = writeFailure();
    return s;
#endif
}

}  // namespace xwdhost
