// The filter stage. Adaptive: of the five filters, the one whose bytes, taken as signed, have
// the smallest sum of magnitudes (libpng's heuristic); the first on a tie.
//
// The filters read the unfiltered rows only (the byte to the left, `a`, is the unfiltered
// one), so one pass over the two rows sums all five at once, 16 or 32 bytes at a time, and a
// second pass writes the chosen one. x86-64 takes SSE2, or AVX2 where the processor has it
// (chosen once, at the first row); other processors the portable loop, which also does the
// first pixel and the tail of every row.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "stages.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define XWD_FILTER_X86 1
// Compiles single functions for AVX2 while the rest of the file keeps the build's own target, so
// AVX2 instructions stay behind the run-time choice in vectorLoops.
#define XWD_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace xwdhost {
namespace pngwrite {
namespace {

// The values double as the filter byte that filterRow stores in front of the row, so their order
// is fixed by the PNG format. kFilterTypes is the count and sizes the sum arrays.
enum FilterType { kNone, kSub, kUp, kAverage, kPaeth, kFilterTypes };

// A filtered byte taken as signed, its magnitude.
inline unsigned magnitude(uint8_t v) { return unsigned(std::abs(int(int8_t(v)))); }

// With the estimate a + b - c, the distances to a, b and c reduce to the three differences here.
// For a = 10, b = 20, c = 12 they are 8, 2 and 6, so b is chosen. Ties go to a, then b; a decoder
// breaks them the same way, so the order must stay.
inline int paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Byte i of filter `type`; the left bytes of the first pixel (i < bpp) are zeros.
inline uint8_t filtered(int type, const uint8_t* prev, const uint8_t* cur, size_t i, size_t bpp) {
    const int x = cur[i], b = prev[i];
    // c needs the same test as a: the pixel above and to the left is also outside the row for the
    // first pixel.
    const int a = i >= bpp ? cur[i - bpp] : 0, c = i >= bpp ? prev[i - bpp] : 0;
    switch (type) {
    // The cast wraps modulo 256, which a decoder undoes by adding modulo 256. With x = 3 and a = 5
    // the result is 254, whose magnitude as a signed byte is 2.
    case kSub: return uint8_t(x - a);
    case kUp: return uint8_t(x - b);
    // a + b is formed as int, so a sum up to 510 keeps its ninth bit before the shift.
    case kAverage: return uint8_t(x - ((a + b) >> 1));
    case kPaeth: return uint8_t(x - paeth(a, b, c));
    default: return uint8_t(x);
    }
}

// Adds to `sums` without clearing it, so filterRow can call it for the head and the tail of a row
// around a vector loop.
void sumsPortable(const uint8_t* prev, const uint8_t* cur, size_t from, size_t to, size_t bpp,
                  uint64_t sums[kFilterTypes]) {
    for (size_t i = from; i < to; ++i)
        for (int t = 0; t < kFilterTypes; ++t) sums[t] += magnitude(filtered(t, prev, cur, i, bpp));
}

void writePortable(int type, const uint8_t* prev, const uint8_t* cur, size_t from, size_t to,
                   size_t bpp, uint8_t* out) {
    for (size_t i = from; i < to; ++i) out[i] = filtered(type, prev, cur, i, bpp);
}

// The vector loops cover bytes [bpp, end) in whole vectors; they return `end`.
using SumsLoop = size_t (*)(const uint8_t*, const uint8_t*, size_t, size_t, uint64_t*);
using WriteLoop = size_t (*)(int, const uint8_t*, const uint8_t*, size_t, size_t, uint8_t*);

#ifdef XWD_FILTER_X86

// ---- SSE2: 16 bytes ------------------------------------------------------------------------

inline __m128i select128(__m128i mask, __m128i ifSet, __m128i ifClear) {
    // Works bit by bit, so each mask lane must be all ones or all zeros, as the compare
    // instructions leave it.
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}
// SSE2 has no absolute value for 16-bit lanes. The larger of v and -v serves, as the distances
// stay within -510 to 510 and their negation cannot overflow.
inline __m128i abs16x8(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Paeth's predictor: the distances on 16-bit lanes, the choice on the bytes.
inline __m128i paeth128(__m128i a, __m128i b, __m128i c) {
    const __m128i z = _mm_setzero_si128();
    auto masks = [&](__m128i a16, __m128i b16, __m128i c16, __m128i& notA, __m128i& cOverB) {
        // The bytes were widened with zeros because these differences need a sign and up to nine
        // bits of size.
        const __m128i bc = _mm_sub_epi16(b16, c16), ac = _mm_sub_epi16(a16, c16);
        const __m128i pa = abs16x8(bc), pb = abs16x8(ac), pc = abs16x8(_mm_add_epi16(bc, ac));
        // The negation of the scalar test pa <= pb && pa <= pc. Strict comparisons keep a on a tie
        // here, and b over c in the next mask.
        notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        cOverB = _mm_cmpgt_epi16(pb, pc);
    };
    __m128i notALo, notAHi, cLo, cHi;
    masks(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z), notALo, cLo);
    masks(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z), notAHi, cHi);
    // Signed saturation turns a 16-bit mask of -1 into the byte 0xFF and leaves 0 as 0; low half
    // before high half restores the byte order.
    const __m128i notA = _mm_packs_epi16(notALo, notAHi), cOverB = _mm_packs_epi16(cLo, cHi);
    return select128(notA, select128(cOverB, c, b), a);
}
// The floor of (a + b) / 2; pavgb rounds up.
inline __m128i average128(__m128i a, __m128i b) {
    // The rounding added 1/2 exactly when a + b is odd, that is when the lowest bits differ. For 3
    // and 4, pavgb gives 4 and the correction brings it to 3.
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}
// The magnitudes of the bytes taken as signed, summed into two 64-bit lanes.
inline __m128i sumMagnitudes128(__m128i acc, __m128i v) {
    const __m128i z = _mm_setzero_si128();
    // The unsigned minimum of v and -v is the magnitude: 254 gives min(254, 2) = 2, and 128 stays
    // 128. The sum of differences against zero then adds each group of eight bytes into a 64-bit
    // lane, so no byte lane can overflow.
    return _mm_add_epi64(acc, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(z, v)), z));
}
inline uint64_t total128(__m128i v) {
    return uint64_t(_mm_cvtsi128_si64(v)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}
inline __m128i load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Starting at bpp keeps the loads at i - bpp inside the row, and the loop condition keeps every
// load below n. The returned index is where the caller's portable loop takes over; it is bpp
// itself when no whole vector fits.
size_t sumsSse2(const uint8_t* prev, const uint8_t* cur, size_t bpp, size_t n, uint64_t* sums) {
    __m128i acc[kFilterTypes];
    for (__m128i& v : acc) v = _mm_setzero_si128();
    size_t i = bpp;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = load128(cur + i), b = load128(prev + i);
        // Left neighbours come from the unfiltered row, so a vector may overlap its own left bytes
        // without waiting for earlier results. The loads are unaligned because bpp shifts them
        // freely.
        const __m128i a = load128(cur + i - bpp), c = load128(prev + i - bpp);
        acc[kNone] = sumMagnitudes128(acc[kNone], x);
        acc[kSub] = sumMagnitudes128(acc[kSub], _mm_sub_epi8(x, a));
        acc[kUp] = sumMagnitudes128(acc[kUp], _mm_sub_epi8(x, b));
        acc[kAverage] = sumMagnitudes128(acc[kAverage], _mm_sub_epi8(x, average128(a, b)));
        acc[kPaeth] = sumMagnitudes128(acc[kPaeth], _mm_sub_epi8(x, paeth128(a, b, c)));
    }
    for (int t = 0; t < kFilterTypes; ++t) sums[t] += total128(acc[t]);
    return i;
}

// Expects a type other than kNone, which filterRow copies before getting here; any type not named
// in the selection below is treated as Paeth.
size_t writeSse2(int type, const uint8_t* prev, const uint8_t* cur, size_t bpp, size_t n, uint8_t* out) {
    size_t i = bpp;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = load128(cur + i), b = load128(prev + i);
        const __m128i a = load128(cur + i - bpp), c = load128(prev + i - bpp);
        const __m128i p = type == kSub ? a : type == kUp ? b : type == kAverage ? average128(a, b)
                                                                                 : paeth128(a, b, c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, p));
    }
    return i;
}

// ---- AVX2: 32 bytes, the same steps (unpacking and packing stay within 128-bit halves) -----

XWD_TARGET_AVX2 inline __m256i select256(__m256i mask, __m256i ifSet, __m256i ifClear) {
    // The blend takes its second operand where the mask byte's top bit is set, hence the reversed
    // arguments.
    return _mm256_blendv_epi8(ifClear, ifSet, mask);
}
XWD_TARGET_AVX2 inline __m256i paeth256(__m256i a, __m256i b, __m256i c) {
    const __m256i z = _mm256_setzero_si256();
    const __m256i aLo = _mm256_unpacklo_epi8(a, z), bLo = _mm256_unpacklo_epi8(b, z),
                  cLo = _mm256_unpacklo_epi8(c, z);
    const __m256i aHi = _mm256_unpackhi_epi8(a, z), bHi = _mm256_unpackhi_epi8(b, z),
                  cHi = _mm256_unpackhi_epi8(c, z);
    const __m256i bcLo = _mm256_sub_epi16(bLo, cLo), acLo = _mm256_sub_epi16(aLo, cLo);
    const __m256i bcHi = _mm256_sub_epi16(bHi, cHi), acHi = _mm256_sub_epi16(aHi, cHi);
    const __m256i paLo = _mm256_abs_epi16(bcLo), pbLo = _mm256_abs_epi16(acLo),
                  pcLo = _mm256_abs_epi16(_mm256_add_epi16(bcLo, acLo));
    const __m256i paHi = _mm256_abs_epi16(bcHi), pbHi = _mm256_abs_epi16(acHi),
                  pcHi = _mm256_abs_epi16(_mm256_add_epi16(bcHi, acHi));
    // Unpacking and packing both work within 128-bit halves, so the pack undoes the unpack's order
    // and no lane permutation is needed.
    const __m256i notA = _mm256_packs_epi16(
        _mm256_or_si256(_mm256_cmpgt_epi16(paLo, pbLo), _mm256_cmpgt_epi16(paLo, pcLo)),
        _mm256_or_si256(_mm256_cmpgt_epi16(paHi, pbHi), _mm256_cmpgt_epi16(paHi, pcHi)));
    const __m256i cOverB = _mm256_packs_epi16(_mm256_cmpgt_epi16(pbLo, pcLo), _mm256_cmpgt_epi16(pbHi, pcHi));
    return select256(notA, select256(cOverB, c, b), a);
}
XWD_TARGET_AVX2 inline __m256i average256(__m256i a, __m256i b) {
    return _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}
XWD_TARGET_AVX2 inline __m256i sumMagnitudes256(__m256i acc, __m256i v) {
    const __m256i z = _mm256_setzero_si256();
    return _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_min_epu8(v, _mm256_sub_epi8(z, v)), z));
}
XWD_TARGET_AVX2 inline uint64_t total256(__m256i v) {
    // Adds the upper two 64-bit lanes to the lower two, then finishes as for SSE2.
    return total128(_mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}
XWD_TARGET_AVX2 inline __m256i load256(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

XWD_TARGET_AVX2 size_t sumsAvx2(const uint8_t* prev, const uint8_t* cur, size_t bpp, size_t n, uint64_t* sums) {
    __m256i acc[kFilterTypes];
    for (__m256i& v : acc) v = _mm256_setzero_si256();
    size_t i = bpp;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = load256(cur + i), b = load256(prev + i);
        const __m256i a = load256(cur + i - bpp), c = load256(prev + i - bpp);
        acc[kNone] = sumMagnitudes256(acc[kNone], x);
        acc[kSub] = sumMagnitudes256(acc[kSub], _mm256_sub_epi8(x, a));
        acc[kUp] = sumMagnitudes256(acc[kUp], _mm256_sub_epi8(x, b));
        acc[kAverage] = sumMagnitudes256(acc[kAverage], _mm256_sub_epi8(x, average256(a, b)));
        acc[kPaeth] = sumMagnitudes256(acc[kPaeth], _mm256_sub_epi8(x, paeth256(a, b, c)));
    }
    for (int t = 0; t < kFilterTypes; ++t) sums[t] += total256(acc[t]);
    return i;
}

XWD_TARGET_AVX2 size_t writeAvx2(int type, const uint8_t* prev, const uint8_t* cur, size_t bpp, size_t n,
                                 uint8_t* out) {
    size_t i = bpp;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = load256(cur + i), b = load256(prev + i);
        const __m256i a = load256(cur + i - bpp), c = load256(prev + i - bpp);
        const __m256i p = type == kSub ? a : type == kUp ? b : type == kAverage ? average256(a, b)
                                                                                 : paeth256(a, b, c);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi8(x, p));
    }
    return i;
}

struct Loops {
    SumsLoop sums;
    WriteLoop write;
};
// Naming Avx2 selects its loops without asking the processor, so a caller must check
// filterPathAvailable first; Best asks for itself. Null pointers tell filterRow to use the
// portable loop throughout.
Loops vectorLoops(FilterPath path) {
    const bool avx2 = path == FilterPath::Avx2 ||
                      (path == FilterPath::Best && __builtin_cpu_supports("avx2"));
    if (path == FilterPath::Portable) return {nullptr, nullptr};
    return avx2 ? Loops{sumsAvx2, writeAvx2} : Loops{sumsSse2, writeSse2};
}

#else

struct Loops {
    SumsLoop sums;
    WriteLoop write;
};
Loops vectorLoops(FilterPath) { return {nullptr, nullptr}; }

#endif

}  // namespace

bool filterPathAvailable(FilterPath path) {
#ifdef XWD_FILTER_X86
    // SSE2 is part of every x86-64 processor, so AVX2 alone needs a run-time check.
    return path != FilterPath::Avx2 || __builtin_cpu_supports("avx2");
#else
    return path == FilterPath::Portable || path == FilterPath::Best;
#endif
}

void filterRow(const uint8_t* prev, const uint8_t* cur, size_t n, int bpp, RowFilter filter,
               uint8_t* out, FilterPath path) {
    // `prev` is not read on this path.
    if (filter == RowFilter::None) {
        out[0] = 0;
        std::memcpy(out + 1, cur, n);
        return;
    }
    // Initialised once even when several threads filter their first rows together, and read-only
    // afterwards.
    static const Loops best = vectorLoops(FilterPath::Best);
    const Loops loops = path == FilterPath::Best ? best : vectorLoops(path);
    // A row shorter than a pixel is all head: b becomes n, the vector loops find nothing to do and
    // the tail is empty. Otherwise b equals bpp, so passing it on as the pixel size is right.
    const size_t b = std::min(size_t(bpp), n);
    uint64_t sums[kFilterTypes] = {};
    sumsPortable(prev, cur, 0, b, b, sums);
    // For n = 100 and bpp = 3, the head is bytes 0 to 2, SSE2 takes six vectors from 3 up to 99,
    // and byte 99 is the tail.
    const size_t tail = loops.sums ? loops.sums(prev, cur, b, n, sums) : b;
    sumsPortable(prev, cur, tail, n, b, sums);
    int type = kNone;
    for (int t = kSub; t < kFilterTypes; ++t)
        if (sums[t] < sums[type]) type = t;
    out[0] = uint8_t(type);
    // `out` must not overlap `cur`, since later bytes still need their unfiltered left neighbours.
    uint8_t* row = out + 1;
    if (type == kNone) {
        std::memcpy(row, cur, n);
        return;
    }
    writePortable(type, prev, cur, 0, b, b, row);
    // The same split as for the sums, so the bytes written are those that were measured.
    const size_t rest = loops.write ? loops.write(type, prev, cur, b, n, row) : b;
    writePortable(type, prev, cur, rest, n, b, row);
}

}  // namespace pngwrite
}  // namespace xwdhost
