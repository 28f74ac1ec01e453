#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decode/rows.h"
#include "decode/tables.h"
#include "kernel/kernel_io.h"

namespace xwd {

namespace {

constexpr uint32_t MAX_INTERLEAVED_PLANES = 8;

// The bits of up to eight planes for the eight pixels of plane-row byte `column`, through the
// spread table: byte t of the result is pixel t's value over these planes, rows[k] giving bit k.
inline uint64_t gatherGroup(uint8_t* const* rows, uint32_t count, uint32_t column) {
    if (count == 8) {
        return PLANE_SPREAD[rows[0][column]] | (PLANE_SPREAD[rows[1][column]] << 1) |
               (PLANE_SPREAD[rows[2][column]] << 2) | (PLANE_SPREAD[rows[3][column]] << 3) |
               (PLANE_SPREAD[rows[4][column]] << 4) | (PLANE_SPREAD[rows[5][column]] << 5) |
               (PLANE_SPREAD[rows[6][column]] << 6) | (PLANE_SPREAD[rows[7][column]] << 7);
    }
    uint64_t acc = 0;
    for (uint32_t k = 0; k < count; ++k) acc |= PLANE_SPREAD[rows[k][column]] << k;
    return acc;
}

// Pixel values of the eight pixels of plane-row byte `column`, for up to 8 planes:
// planeTable[k] gives bit k.
void gatherColumn(uint32_t planes, uint8_t* const* planeTable, uint32_t column,
                  uint32_t values[8]) {
    const uint64_t acc = gatherGroup(planeTable, planes, column);
    for (uint32_t t = 0; t < 8; ++t) values[t] = static_cast<uint32_t>((acc >> (8 * t)) & 0xFFu);
}

#if defined(__SSE2__)
// 128 pixels at once: 16 bytes of each of 8 plane rows (rows[k] giving bit k) become 128 pixel
// bytes, pixels[j] holding pixels 16j to 16j + 15. The plane bytes are interleaved so that
// each 64-bit lane holds one byte of every plane, then each lane is transposed as an 8 x 8 bit
// matrix. Rows are MSB-first, or LSB-first (leftmost pixel in bit 0) when lsbRows is set.
inline void transposeGroup128(uint8_t* const* rows, size_t byte, bool lsbRows, __m128i pixels[8]) {
    __m128i p[8], a[8], b[8];
    for (int k = 0; k < 8; ++k) p[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + byte));
    for (int k = 0; k < 4; ++k) {
        a[2 * k] = _mm_unpacklo_epi8(p[2 * k], p[2 * k + 1]);
        a[2 * k + 1] = _mm_unpackhi_epi8(p[2 * k], p[2 * k + 1]);
    }
    b[0] = _mm_unpacklo_epi16(a[0], a[2]);
    b[1] = _mm_unpackhi_epi16(a[0], a[2]);
    b[2] = _mm_unpacklo_epi16(a[1], a[3]);
    b[3] = _mm_unpackhi_epi16(a[1], a[3]);
    b[4] = _mm_unpacklo_epi16(a[4], a[6]);
    b[5] = _mm_unpackhi_epi16(a[4], a[6]);
    b[6] = _mm_unpacklo_epi16(a[5], a[7]);
    b[7] = _mm_unpackhi_epi16(a[5], a[7]);
    const __m128i m1 = _mm_set1_epi64x(0x00AA00AA00AA00AALL);
    const __m128i m2 = _mm_set1_epi64x(0x0000CCCC0000CCCCLL);
    const __m128i m3 = _mm_set1_epi64x(0x00000000F0F0F0F0LL);
    for (int q = 0; q < 8; ++q) {
        __m128i x = (q & 1) ? _mm_unpackhi_epi32(b[q / 2], b[4 + q / 2])
                            : _mm_unpacklo_epi32(b[q / 2], b[4 + q / 2]);
        __m128i t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 7)), m1);
        x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 7)));
        t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 14)), m2);
        x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 14)));
        t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 28)), m3);
        x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 28)));
        if (!lsbRows) {
            // With MSB-first rows the leftmost pixel ends last in each lane: reverse its bytes.
            x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
            x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0x1B), 0x1B);
        }
        pixels[q] = x;
    }
}
#endif

// Packs values MSB-first into a byte buffer and stops at its end, mid-pixel if need be.
struct BitPacker {
    uint8_t* out;
    uint32_t length;
    uint32_t next = 0;
    uint64_t acc = 0;
    uint32_t accBits = 0;

    bool full() const { return next >= length; }
    void put(uint32_t value, uint32_t bits) {
        acc = (acc << bits) | value;
        accBits += bits;
        while (accBits >= 8 && next < length) {
            accBits -= 8;
            out[next++] = static_cast<uint8_t>(acc >> accBits);
        }
        if (next >= length) accBits = 0;
        acc &= (uint64_t{1} << accBits) - 1;
    }
    void flush() {
        if (accBits > 0 && next < length) out[next++] = static_cast<uint8_t>(acc << (8 - accBits));
        accBits = 0;
    }
};

}  // namespace

int32_t interleavePlanes(uint8_t planes, uint8_t* output, int32_t outputLength,
                         uint8_t* const* planeTable, int32_t planeRowLength, int32_t passes) {
    if (output == nullptr || planeTable == nullptr) return STATUS_BAD_POINTER;
    // Deeper images are mask-described and go out as 32-bit pixels (mapPlanes).
    if (planes > MAX_INTERLEAVED_PLANES) return STATUS_BAD_FORMAT;
    if (outputLength > 0) std::memset(output, 0, static_cast<uint32_t>(outputLength));
    if (passes <= 0 || outputLength <= 0 || planeRowLength <= 0 || planes == 0)
        return STATUS_SUCCESS;
    // Every further pass would set the same bits again, so one pass gives the result.
    const uint64_t outBits = uint64_t{8} * static_cast<uint32_t>(outputLength);
    const uint64_t planePixels = uint64_t{8} * static_cast<uint32_t>(planeRowLength);
    const uint64_t pixelsForOutput = (outBits + planes - 1) / planes;
    const uint64_t pixels = planePixels < pixelsForOutput ? planePixels : pixelsForOutput;
    if (planes == 8) {
        // One byte per pixel: the gathered column is the output.
        uint8_t* rows[8];  // a local copy: the output stores could alias the table
        for (uint32_t k = 0; k < 8; ++k) rows[k] = planeTable[k];
        uint64_t x = 0;
#if defined(__SSE2__)
        for (; x + 128 <= pixels; x += 128) {
            __m128i group[8];
            transposeGroup128(rows, x / 8, false, group);
            for (int j = 0; j < 8; ++j)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(output + x + 16 * j), group[j]);
        }
#endif
        for (; x < pixels; x += 8) {
            const uint64_t acc = gatherGroup(rows, 8, static_cast<uint32_t>(x / 8));
            const uint64_t n = pixels - x < 8 ? pixels - x : 8;
            if (n == 8) {
                std::memcpy(output + x, &acc, 8);  // byte t is pixel t on the little-endian host
                continue;
            }
            for (uint32_t t = 0; t < n; ++t) output[x + t] = static_cast<uint8_t>(acc >> (8 * t));
        }
        return STATUS_SUCCESS;
    }
    if (planes == 1) {
        const uint64_t bytes = (pixels + 7) / 8;  // pixels is a whole number of bytes here
        std::memcpy(output, planeTable[0], static_cast<size_t>(bytes));
        return STATUS_SUCCESS;
    }
    BitPacker packer{output, static_cast<uint32_t>(outputLength)};
    uint32_t values[8];
    for (uint64_t x = 0; x < pixels && !packer.full(); x += 8) {
        gatherColumn(planes, planeTable, static_cast<uint32_t>(x / 8), values);
        const uint64_t inColumn = pixels - x < 8 ? pixels - x : 8;
        for (uint32_t t = 0; t < inColumn; ++t) packer.put(values[t], planes);
    }
    packer.flush();
    return STATUS_SUCCESS;
}

namespace {

// Above 8 planes the pixel values are mask-described and go out as 32-bit pixels. The values
// are gathered plane group by plane group into the output row itself, then mapped in place.
// With lsbRows the plane rows are still LSB-first where the 128-pixel blocks take them, and
// MSB-first from the end of the last block on.
void mapPlanes(const RowPlan& plan, const PixelMap& map, uint8_t* const* planeTable, uint8_t* out,
               bool lsbRows) {
    // Locals, since stores through `values` could alias the plan.
    const uint32_t width = plan.width;
    const uint32_t planes = plan.planes;
    const uint32_t fullColumns = width / 8;
    std::memset(out, 0, uint64_t{width} * 4);
    if (map.identity) {
        // Blue, green and red are the low three groups of eight planes: each group's bytes go
        // straight to their place in the output pixels.
        uint32_t firstColumn = 0;
#if defined(__SSE2__)
        if (planes >= 24) {
            const __m128i zero = _mm_setzero_si128();
            for (; firstColumn + 16 <= fullColumns; firstColumn += 16) {
                __m128i blue[8], green[8], red[8];
                transposeGroup128(planeTable, firstColumn, lsbRows, blue);
                transposeGroup128(planeTable + 8, firstColumn, lsbRows, green);
                transposeGroup128(planeTable + 16, firstColumn, lsbRows, red);
                uint8_t* o = out + 32 * size_t{firstColumn};
                for (int j = 0; j < 8; ++j, o += 64) {
                    const __m128i bgLow = _mm_unpacklo_epi8(blue[j], green[j]);
                    const __m128i bgHigh = _mm_unpackhi_epi8(blue[j], green[j]);
                    const __m128i r0Low = _mm_unpacklo_epi8(red[j], zero);
                    const __m128i r0High = _mm_unpackhi_epi8(red[j], zero);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(bgLow, r0Low));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(bgLow, r0Low));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_unpacklo_epi16(bgHigh, r0High));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), _mm_unpackhi_epi16(bgHigh, r0High));
                }
            }
        }
#endif
        for (uint32_t group = 0; group < planes && group < 24; group += 8) {
            const uint32_t count = planes - group < 8 ? planes - group : 8;
            uint8_t* rows[8];  // a local copy: the byte stores below could alias the table
            for (uint32_t k = 0; k < count; ++k) rows[k] = planeTable[group + k];
            uint8_t* o = out + group / 8 + 32 * size_t{firstColumn};
            for (uint32_t c = firstColumn; c < fullColumns; ++c, o += 32) {
                const uint64_t acc = gatherGroup(rows, count, c);
                for (uint32_t t = 0; t < 8; ++t) o[4 * t] = static_cast<uint8_t>(acc >> (8 * t));
            }
            if (width % 8 != 0) {
                const uint64_t acc = gatherGroup(rows, count, fullColumns);
                for (uint32_t t = 0; t < width % 8; ++t) o[4 * t] = static_cast<uint8_t>(acc >> (8 * t));
            }
        }
        return;
    }
    auto* values = reinterpret_cast<uint32_t*>(out);  // a kernel block, aligned for any type
    for (uint32_t group = 0; group < planes; group += 8) {
        const uint32_t count = planes - group < 8 ? planes - group : 8;
        uint8_t* rows[8];
        for (uint32_t k = 0; k < count; ++k) rows[k] = planeTable[group + k];
        for (uint32_t c = 0; c < fullColumns; ++c) {
            const uint64_t acc = gatherGroup(rows, count, c);
            uint32_t* v = values + 8 * c;
            for (uint32_t t = 0; t < 8; ++t)
                v[t] |= static_cast<uint32_t>((acc >> (8 * t)) & 0xFFu) << group;
        }
        if (width % 8 != 0) {
            const uint64_t acc = gatherGroup(rows, count, fullColumns);
            for (uint32_t t = 0; t < width % 8; ++t)
                values[8 * fullColumns + t] |= static_cast<uint32_t>((acc >> (8 * t)) & 0xFFu) << group;
        }
    }
    for (uint32_t x = 0; x < width; ++x) values[x] = mapPixel(map, values[x]);
}

// The plane-table entry that holds the file's plane j.
uint32_t tableIndex(const RowPlan& plan, uint32_t j) {
    return plan.planeOrder == PlaneOrder::MostSignificantFirst ? plan.planes - 1 - j : j;
}

// The plane rows of one image, each a kernel block, freed with the table that holds them.
class PlaneRows {
public:
    explicit PlaneRows(const RowPlan& plan) : plan_(plan) {}
    ~PlaneRows() {
        if (table_ == nullptr) return;
        for (uint32_t j = 0; j < taken_; ++j) krnFree(table_[tableIndex(plan_, j)]);
        krnFree(table_);
    }
    PlaneRows(const PlaneRows&) = delete;
    PlaneRows& operator=(const PlaneRows&) = delete;

    // The table, then one row per plane in file order; false when memory runs out.
    bool take() {
        table_ = static_cast<uint8_t**>(krnAlloc(plan_.planes * sizeof(uint8_t*)));
        if (table_ == nullptr) return false;
        for (; taken_ < plan_.planes; ++taken_) {
            auto* row = static_cast<uint8_t*>(krnAlloc(plan_.lineLength));
            if (row == nullptr) return false;
            table_[tableIndex(plan_, taken_)] = row;
        }
        return true;
    }
    uint8_t** table() const { return table_; }

private:
    const RowPlan& plan_;
    uint8_t** table_ = nullptr;
    uint32_t taken_ = 0;
};

int32_t planeRowLoop(const RowPlan& plan, const PixelMap& map, int32_t file,
                     const LoadRequest* request, uint8_t* out, uint8_t** planeTable) {
    const uint64_t planeBytes = uint64_t{plan.height} * plan.lineLength;
    // LSB-first plane rows that need nothing but their bits reversed (every x86 dump) go into
    // the 24-plane blocks as they are; only the bytes behind the blocks are reversed.
#if defined(__SSE2__)
    const bool lsbRows = plan.planes >= 24 && map.identity && plan.normalisePlanes &&
                         plan.bitmap.reverseBits && !plan.bitmap.unitPass;
#else
    const bool lsbRows = false;
#endif
    const uint32_t blockBytes = lsbRows ? 16 * (plan.width / 128) : 0;
    for (uint32_t e = 0; e < plan.height; ++e) {
        for (uint32_t j = 0; j < plan.planes; ++j) {
            uint8_t* row = planeTable[tableIndex(plan, j)];
            // The plan checked that every plane row starts below 2^32.
            seekTo(file, static_cast<uint32_t>(plan.dataStart + j * planeBytes +
                                               uint64_t{e} * plan.lineLength));
            const int32_t status = readExact(file, row, plan.lineLength);
            if (status != STATUS_SUCCESS) return status;
            if (plan.normalisePlanes)
                normaliseBitmapLine(row + blockBytes, plan.lineLength - blockBytes, plan.bitmap);
        }
        if (plan.planes <= MAX_INTERLEAVED_PLANES) {
            const int32_t status = interleavePlanes(
                static_cast<uint8_t>(plan.planes), out, static_cast<int32_t>(plan.outLength),
                planeTable, static_cast<int32_t>(plan.lineLength), 1);
            if (status != STATUS_SUCCESS) return status;
        } else {
            mapPlanes(plan, map, planeTable, out, lsbRows);
        }
        const int32_t result = deliverRow(request, out, e, plan.height);
        if (result != 1) return result;
    }
    return STATUS_SUCCESS;
}

}  // namespace

int32_t decodePlanes(const RowPlan& plan, const PixelMap& pixelMap, int32_t file,
                     const LoadRequest* request) {
    KernelBlock out;
    if (!out.take(plan.outLength)) return STATUS_NO_MEMORY;
    PlaneRows rows(plan);
    if (!rows.take()) return STATUS_NO_MEMORY;
    return planeRowLoop(plan, pixelMap, file, request, out.bytes(), rows.table());
}

}  // namespace xwd
