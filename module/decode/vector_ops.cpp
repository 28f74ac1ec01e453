#include "decode/vector_ops.h"

#include <cstring>

#include "decode/tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define XWD_SSE2 1
#endif
// AVX2 code is built where the dynamic linker can choose it at load time. Windows builds have
// no indirect functions and keep the SSE2 version.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__)
#include <immintrin.h>
#define XWD_AVX2 1
#define XWD_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace xwd {

namespace {

// ---- portable loops ------------------------------------------------------------------------

inline uint8_t reverseByte(uint32_t v) {
    v = ((v >> 1) & 0x55u) | ((v & 0x55u) << 1);
    v = ((v >> 2) & 0x33u) | ((v & 0x33u) << 2);
    v = ((v >> 4) & 0x0Fu) | ((v & 0x0Fu) << 4);
    return static_cast<uint8_t>(v);
}

// Eight bytes at a time in a 64-bit word, as narrow lines and the tails of the vector versions
// are short.
void reverseBitsScalar(uint8_t* line, size_t length) {
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t v;
        std::memcpy(&v, line + i, 8);
        v = ((v >> 1) & 0x5555555555555555u) | ((v & 0x5555555555555555u) << 1);
        v = ((v >> 2) & 0x3333333333333333u) | ((v & 0x3333333333333333u) << 2);
        v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((v & 0x0F0F0F0F0F0F0F0Fu) << 4);
        std::memcpy(line + i, &v, 8);
    }
    for (; i < length; ++i) line[i] = reverseByte(line[i]);
}

void swapBytes32Scalar(uint8_t* line, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        uint32_t v;
        std::memcpy(&v, line + 4 * i, 4);
        v = __builtin_bswap32(v);
        std::memcpy(line + 4 * i, &v, 4);
    }
}

// The rounded scalings of 5 and 6 bits to 8 are exact as (f x 527 + 23) >> 6 and
// (f x 259 + 33) >> 6, which stay within 16 bits, so vector versions work on 16-bit lanes.
inline uint32_t scale5(uint32_t f) { return (f * 527u + 23u) >> 6; }
inline uint32_t scale6(uint32_t f) { return (f * 259u + 33u) >> 6; }

void mapRgb16Scalar(const uint8_t* line, size_t width, bool msbBytes, bool green6, uint8_t* out) {
    for (size_t x = 0; x < width; ++x) {
        const uint32_t v = msbBytes ? (uint32_t{line[2 * x]} << 8) | line[2 * x + 1]
                                    : (uint32_t{line[2 * x + 1]} << 8) | line[2 * x];
        const uint32_t blue = scale5(v & 31u);
        const uint32_t green = green6 ? scale6((v >> 5) & 63u) : scale5((v >> 5) & 31u);
        const uint32_t red = scale5((v >> (green6 ? 11 : 10)) & 31u);
        const uint32_t pixel = blue | (green << 8) | (red << 16);
        std::memcpy(out + 4 * x, &pixel, 4);
    }
}

// Byte t of the result is pixel t's value over the eight planes of one plane-row byte.
inline uint64_t gatherColumn8(uint8_t* const* rows, size_t column, bool lsbRows) {
    uint64_t acc = 0;
    for (uint32_t k = 0; k < 8; ++k) {
        const uint8_t byte = rows[k][column];
        acc |= PLANE_SPREAD[lsbRows ? reverseByte(byte) : byte] << k;
    }
    return acc;
}

void transposePlanes8Scalar(uint8_t* const* rows, size_t firstByte, size_t blocks, bool lsbRows,
                            uint8_t* out) {
    for (size_t i = 0; i < 16 * blocks; ++i) {
        const uint64_t acc = gatherColumn8(rows, firstByte + i, lsbRows);
        for (uint32_t t = 0; t < 8; ++t) out[8 * i + t] = static_cast<uint8_t>(acc >> (8 * t));
    }
}

void transposePlanes24Scalar(uint8_t* const* rows, size_t firstByte, size_t blocks, bool lsbRows,
                             uint8_t* out) {
    for (size_t i = 0; i < 16 * blocks; ++i) {
        const uint64_t blue = gatherColumn8(rows, firstByte + i, lsbRows);
        const uint64_t green = gatherColumn8(rows + 8, firstByte + i, lsbRows);
        const uint64_t red = gatherColumn8(rows + 16, firstByte + i, lsbRows);
        for (uint32_t t = 0; t < 8; ++t) {
            uint8_t* o = out + 32 * i + 4 * t;
            o[0] = static_cast<uint8_t>(blue >> (8 * t));
            o[1] = static_cast<uint8_t>(green >> (8 * t));
            o[2] = static_cast<uint8_t>(red >> (8 * t));
            o[3] = 0;
        }
    }
}

const RowOps SCALAR_OPS = {"scalar", reverseBitsScalar, swapBytes32Scalar, mapRgb16Scalar,
                           transposePlanes8Scalar, transposePlanes24Scalar};

// ---- SSE2 ----------------------------------------------------------------------------------

#if defined(XWD_SSE2)

inline __m128i load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

void reverseBitsSse2(uint8_t* line, size_t length) {
    const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i v = load128(line + i);
        // Shifts of 16-bit lanes: the masks drop every bit that crosses into the other byte.
        v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 1), m1), _mm_slli_epi16(_mm_and_si128(v, m1), 1));
        v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 2), m2), _mm_slli_epi16(_mm_and_si128(v, m2), 2));
        v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 4), m4), _mm_slli_epi16(_mm_and_si128(v, m4), 4));
        store128(line + i, v);
    }
    reverseBitsScalar(line + i, length - i);
}

void swapBytes32Sse2(uint8_t* line, size_t pixels) {
    size_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        __m128i v = load128(line + 4 * i);
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);  // 16-bit halves swapped
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        store128(line + 4 * i, v);
    }
    swapBytes32Scalar(line + 4 * i, pixels - i);
}

// Green, and red of 5-5-5, are scaled where they lie: the field masked in place, a rounding
// constant added below it, and the high half of one 16-bit product is the 8-bit value. The
// constants were found by trying every pair against the rounded scaling of every field value
// (the tests run all 65,536 pixels). Blue, and red of 5-6-5 (its field ends at bit 15, where
// no such pair exists), take the low-half product of the field shifted to bit 0.
// Hides a constant from the optimiser: GCC turns a product by 527 into three shifts and two
// additions, five vector operations where one multiplication does.
// SSE2 built for WebAssembly (emscripten's SSE2 on SIMD128) has no x86 registers to name;
// its compiler keeps the multiplication as it is.
// The 256-bit one is compiled for AVX2, where an "x" register holds 256 bits: clang checks
// the constraint before any inlining, in every build.
#if defined(__x86_64__) || defined(__i386__)
inline void opaque(__m128i& v) { __asm__("" : "+x"(v)); }
#else
inline void opaque(__m128i&) {}
#endif
#if defined(XWD_AVX2)
XWD_TARGET_AVX2 inline void opaque(__m256i& v) { __asm__("" : "+x"(v)); }
#endif

struct Rgb16Constants {
    static constexpr int GREEN6_MASK = 0x07E0, GREEN6_ADD = 4, GREEN6_MUL = 8289;
    static constexpr int GREEN5_MASK = 0x03E0, GREEN5_ADD = 2, GREEN5_MUL = 16844;
    static constexpr int RED5_MASK = 0x7C00, RED5_ADD = 45, RED5_MUL = 527;
};

template <bool Msb, bool Green6>
void mapRgb16Sse2T(const uint8_t* line, size_t width, uint8_t* out) {
    using K = Rgb16Constants;
    const __m128i m5 = _mm_set1_epi16(31), a5 = _mm_set1_epi16(23);
    __m128i k5 = _mm_set1_epi16(527);
    opaque(k5);
    const __m128i gm = _mm_set1_epi16(Green6 ? K::GREEN6_MASK : K::GREEN5_MASK);
    const __m128i ga = _mm_set1_epi16(Green6 ? K::GREEN6_ADD : K::GREEN5_ADD);
    const __m128i gk = _mm_set1_epi16(static_cast<short>(Green6 ? K::GREEN6_MUL : K::GREEN5_MUL));
    const __m128i rm = _mm_set1_epi16(K::RED5_MASK), ra = _mm_set1_epi16(K::RED5_ADD);
    const __m128i rk = _mm_set1_epi16(K::RED5_MUL);
    size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        __m128i v = load128(line + 2 * x);
        if (Msb) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        const __m128i b = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(v, m5), k5), a5), 6);
        const __m128i g = _mm_mulhi_epu16(_mm_add_epi16(_mm_and_si128(v, gm), ga), gk);
        const __m128i r =
            Green6 ? _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(v, 11), k5), a5), 6)
                   : _mm_mulhi_epu16(_mm_add_epi16(_mm_and_si128(v, rm), ra), rk);
        const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
        store128(out + 4 * x, _mm_unpacklo_epi16(bg, r));
        store128(out + 4 * x + 16, _mm_unpackhi_epi16(bg, r));
    }
    mapRgb16Scalar(line + 2 * x, width - x, Msb, Green6, out + 4 * x);
}

void mapRgb16Sse2(const uint8_t* line, size_t width, bool msbBytes, bool green6, uint8_t* out) {
    if (msbBytes)
        green6 ? mapRgb16Sse2T<true, true>(line, width, out) : mapRgb16Sse2T<true, false>(line, width, out);
    else
        green6 ? mapRgb16Sse2T<false, true>(line, width, out) : mapRgb16Sse2T<false, false>(line, width, out);
}

// 128 pixels at once: 16 bytes of each of 8 plane rows (rows[k] giving bit k) become 128 pixel
// bytes, pixels[j] holding pixels 16j to 16j + 15. The plane bytes are interleaved so that
// each 64-bit lane holds one byte of every plane, then each lane is transposed as an 8 x 8 bit
// matrix.
inline void transposeGroup128(uint8_t* const* rows, size_t byte, bool lsbRows, __m128i pixels[8]) {
    __m128i p[8], a[8], b[8];
    for (int k = 0; k < 8; ++k) p[k] = load128(rows[k] + byte);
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

void transposePlanes8Sse2(uint8_t* const* rows, size_t firstByte, size_t blocks, bool lsbRows,
                          uint8_t* out) {
    for (size_t n = 0; n < blocks; ++n, out += 128) {
        __m128i group[8];
        transposeGroup128(rows, firstByte + 16 * n, lsbRows, group);
        for (int j = 0; j < 8; ++j) store128(out + 16 * j, group[j]);
    }
}

void transposePlanes24Sse2(uint8_t* const* rows, size_t firstByte, size_t blocks, bool lsbRows,
                           uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    for (size_t n = 0; n < blocks; ++n) {
        __m128i blue[8], green[8], red[8];
        transposeGroup128(rows, firstByte + 16 * n, lsbRows, blue);
        transposeGroup128(rows + 8, firstByte + 16 * n, lsbRows, green);
        transposeGroup128(rows + 16, firstByte + 16 * n, lsbRows, red);
        for (int j = 0; j < 8; ++j, out += 64) {
            const __m128i bgLow = _mm_unpacklo_epi8(blue[j], green[j]);
            const __m128i bgHigh = _mm_unpackhi_epi8(blue[j], green[j]);
            const __m128i r0Low = _mm_unpacklo_epi8(red[j], zero);
            const __m128i r0High = _mm_unpackhi_epi8(red[j], zero);
            store128(out, _mm_unpacklo_epi16(bgLow, r0Low));
            store128(out + 16, _mm_unpackhi_epi16(bgLow, r0Low));
            store128(out + 32, _mm_unpacklo_epi16(bgHigh, r0High));
            store128(out + 48, _mm_unpackhi_epi16(bgHigh, r0High));
        }
    }
}

const RowOps SSE2_OPS = {"SSE2", reverseBitsSse2, swapBytes32Sse2, mapRgb16Sse2,
                         transposePlanes8Sse2, transposePlanes24Sse2};

#endif  // XWD_SSE2

// ---- AVX2 ----------------------------------------------------------------------------------

#if defined(XWD_AVX2)

XWD_TARGET_AVX2 inline __m256i load256(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
XWD_TARGET_AVX2 inline void store256(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Both nibbles of every byte reversed through a 16-entry table, then exchanged.
XWD_TARGET_AVX2 void reverseBitsAvx2(uint8_t* line, size_t length) {
    const __m256i low = _mm256_setr_epi8(0x00, 0x08, 0x04, 0x0C, 0x02, 0x0A, 0x06, 0x0E, 0x01, 0x09,
                                         0x05, 0x0D, 0x03, 0x0B, 0x07, 0x0F, 0x00, 0x08, 0x04, 0x0C,
                                         0x02, 0x0A, 0x06, 0x0E, 0x01, 0x09, 0x05, 0x0D, 0x03, 0x0B,
                                         0x07, 0x0F);
    const __m256i high = _mm256_slli_epi16(low, 4);  // no bit crosses into the next byte
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    size_t i = 0;
    for (; i + 32 <= length; i += 32) {
        const __m256i v = load256(line + i);
        const __m256i lo = _mm256_and_si256(v, nibble);
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
        store256(line + i, _mm256_or_si256(_mm256_shuffle_epi8(high, lo), _mm256_shuffle_epi8(low, hi)));
    }
    reverseBitsSse2(line + i, length - i);
}

XWD_TARGET_AVX2 void swapBytes32Avx2(uint8_t* line, size_t pixels) {
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2,
                                           1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    size_t i = 0;
    for (; i + 8 <= pixels; i += 8) store256(line + 4 * i, _mm256_shuffle_epi8(load256(line + 4 * i), order));
    swapBytes32Sse2(line + 4 * i, pixels - i);
}

template <bool Msb, bool Green6>
XWD_TARGET_AVX2 void mapRgb16Avx2T(const uint8_t* line, size_t width, uint8_t* out) {
    using K = Rgb16Constants;
    const __m256i m5 = _mm256_set1_epi16(31), a5 = _mm256_set1_epi16(23);
    __m256i k5 = _mm256_set1_epi16(527);
    opaque(k5);
    const __m256i gm = _mm256_set1_epi16(Green6 ? K::GREEN6_MASK : K::GREEN5_MASK);
    const __m256i ga = _mm256_set1_epi16(Green6 ? K::GREEN6_ADD : K::GREEN5_ADD);
    const __m256i gk = _mm256_set1_epi16(static_cast<short>(Green6 ? K::GREEN6_MUL : K::GREEN5_MUL));
    const __m256i rm = _mm256_set1_epi16(K::RED5_MASK), ra = _mm256_set1_epi16(K::RED5_ADD);
    const __m256i rk = _mm256_set1_epi16(K::RED5_MUL);
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3,
                                          2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        // Pixels 0-3, 8-11 in the low half and 4-7, 12-15 in the high half, so that the
        // unpacks (which work within halves) give pixels 0-7 and 8-15 in order.
        __m256i v = _mm256_permute4x64_epi64(load256(line + 2 * x), 0xD8);
        if (Msb) v = _mm256_shuffle_epi8(v, swap);
        const __m256i b = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(v, m5), k5), a5), 6);
        const __m256i g = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_and_si256(v, gm), ga), gk);
        const __m256i r =
            Green6 ? _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(v, 11), k5), a5), 6)
                   : _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_and_si256(v, rm), ra), rk);
        const __m256i bg = _mm256_or_si256(b, _mm256_slli_epi16(g, 8));
        store256(out + 4 * x, _mm256_unpacklo_epi16(bg, r));
        store256(out + 4 * x + 32, _mm256_unpackhi_epi16(bg, r));
    }
    mapRgb16Sse2T<Msb, Green6>(line + 2 * x, width - x, out + 4 * x);
}

XWD_TARGET_AVX2 void mapRgb16Avx2(const uint8_t* line, size_t width, bool msbBytes, bool green6,
                                  uint8_t* out) {
    if (msbBytes)
        green6 ? mapRgb16Avx2T<true, true>(line, width, out) : mapRgb16Avx2T<true, false>(line, width, out);
    else
        green6 ? mapRgb16Avx2T<false, true>(line, width, out) : mapRgb16Avx2T<false, false>(line, width, out);
}

// transposeGroup128 on two blocks at once, one in each 128-bit half: every step used there
// works within 128-bit halves.
XWD_TARGET_AVX2 inline void transposeGroup256(uint8_t* const* rows, size_t byte, bool lsbRows,
                                              __m256i pixels[8]) {
    __m256i p[8], a[8], b[8];
    for (int k = 0; k < 8; ++k) p[k] = load256(rows[k] + byte);
    for (int k = 0; k < 4; ++k) {
        a[2 * k] = _mm256_unpacklo_epi8(p[2 * k], p[2 * k + 1]);
        a[2 * k + 1] = _mm256_unpackhi_epi8(p[2 * k], p[2 * k + 1]);
    }
    b[0] = _mm256_unpacklo_epi16(a[0], a[2]);
    b[1] = _mm256_unpackhi_epi16(a[0], a[2]);
    b[2] = _mm256_unpacklo_epi16(a[1], a[3]);
    b[3] = _mm256_unpackhi_epi16(a[1], a[3]);
    b[4] = _mm256_unpacklo_epi16(a[4], a[6]);
    b[5] = _mm256_unpackhi_epi16(a[4], a[6]);
    b[6] = _mm256_unpacklo_epi16(a[5], a[7]);
    b[7] = _mm256_unpackhi_epi16(a[5], a[7]);
    const __m256i m1 = _mm256_set1_epi64x(0x00AA00AA00AA00AALL);
    const __m256i m2 = _mm256_set1_epi64x(0x0000CCCC0000CCCCLL);
    const __m256i m3 = _mm256_set1_epi64x(0x00000000F0F0F0F0LL);
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                             5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    for (int q = 0; q < 8; ++q) {
        __m256i x = (q & 1) ? _mm256_unpackhi_epi32(b[q / 2], b[4 + q / 2])
                            : _mm256_unpacklo_epi32(b[q / 2], b[4 + q / 2]);
        __m256i t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, 7)), m1);
        x = _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, 7)));
        t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, 14)), m2);
        x = _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, 14)));
        t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, 28)), m3);
        x = _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, 28)));
        if (!lsbRows) x = _mm256_shuffle_epi8(x, reverse);
        pixels[q] = x;
    }
}

XWD_TARGET_AVX2 void transposePlanes8Avx2(uint8_t* const* rows, size_t firstByte, size_t blocks,
                                          bool lsbRows, uint8_t* out) {
    size_t n = 0;
    for (; n + 2 <= blocks; n += 2, out += 256) {
        __m256i group[8];
        transposeGroup256(rows, firstByte + 16 * n, lsbRows, group);
        for (int j = 0; j < 8; ++j) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), _mm256_castsi256_si128(group[j]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 128 + 16 * j), _mm256_extracti128_si256(group[j], 1));
        }
    }
    transposePlanes8Sse2(rows, firstByte + 16 * n, blocks - n, lsbRows, out);
}

XWD_TARGET_AVX2 void transposePlanes24Avx2(uint8_t* const* rows, size_t firstByte, size_t blocks,
                                           bool lsbRows, uint8_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    size_t n = 0;
    for (; n + 2 <= blocks; n += 2, out += 1024) {
        __m256i blue[8], green[8], red[8];
        transposeGroup256(rows, firstByte + 16 * n, lsbRows, blue);
        transposeGroup256(rows + 8, firstByte + 16 * n, lsbRows, green);
        transposeGroup256(rows + 16, firstByte + 16 * n, lsbRows, red);
        for (int j = 0; j < 8; ++j) {
            const __m256i bgLow = _mm256_unpacklo_epi8(blue[j], green[j]);
            const __m256i bgHigh = _mm256_unpackhi_epi8(blue[j], green[j]);
            const __m256i r0Low = _mm256_unpacklo_epi8(red[j], zero);
            const __m256i r0High = _mm256_unpackhi_epi8(red[j], zero);
            const __m256i q[4] = {_mm256_unpacklo_epi16(bgLow, r0Low), _mm256_unpackhi_epi16(bgLow, r0Low),
                                  _mm256_unpacklo_epi16(bgHigh, r0High), _mm256_unpackhi_epi16(bgHigh, r0High)};
            // The low halves are pixels of the first block, the high halves of the second.
            uint8_t* first = out + 64 * j;
            uint8_t* second = first + 512;
            for (int s = 0; s < 4; ++s) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 16 * s), _mm256_castsi256_si128(q[s]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(second + 16 * s), _mm256_extracti128_si256(q[s], 1));
            }
        }
    }
    transposePlanes24Sse2(rows, firstByte + 16 * n, blocks - n, lsbRows, out);
}

const RowOps AVX2_OPS = {"AVX2", reverseBitsAvx2, swapBytes32Avx2, mapRgb16Avx2,
                         transposePlanes8Avx2, transposePlanes24Avx2};

// CPUID leaf 1 ECX: OSXSAVE (27) and AVX (28); XCR0: XMM and YMM state (bits 1, 2) kept by the
// operating system; CPUID leaf 7 EBX: AVX2 (5). Registers only, no memory: this runs while the
// dynamic linker relocates the module, before any sanitizer runtime is ready.
__attribute__((always_inline)) inline bool detectAvx2() {
    uint32_t a, b, c, d;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0u), "c"(0u));
    if (a < 7) return false;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1u), "c"(0u));
    if ((c & (3u << 27)) != (3u << 27)) return false;
    uint32_t xcr0, xcr0High;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0u));
    if ((xcr0 & 6u) != 6u) return false;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(7u), "c"(0u));
    return (b & (1u << 5)) != 0;
}

#endif  // XWD_AVX2

}  // namespace

const RowOps* scalarRowOps() { return &SCALAR_OPS; }

const RowOps* sse2RowOps() {
#if defined(XWD_SSE2)
    return &SSE2_OPS;
#else
    return nullptr;
#endif
}

const RowOps* avx2RowOps() {
#if defined(XWD_AVX2)
    return &AVX2_OPS;
#else
    return nullptr;
#endif
}

bool cpuRunsAvx2() {
#if defined(XWD_AVX2)
    return detectAvx2();
#else
    return false;
#endif
}

#if defined(XWD_AVX2)

// The resolvers of the indirect functions below, run by the dynamic linker (marked used: the
// compilers do not count the ifunc attribute as a use; external but hidden, since clang gives
// internal functions mangled names even in extern "C").
#if defined(__clang__)
#define XWD_RESOLVER __attribute__((used, visibility("hidden"), no_sanitize("address", "undefined", "thread", "coverage")))
#else
#define XWD_RESOLVER __attribute__((used, visibility("hidden"), no_sanitize("address", "undefined", "thread")))
#endif

extern "C" {
XWD_RESOLVER decltype(&reverseBitsScalar) xwdResolveReverseBits() {
    return detectAvx2() ? reverseBitsAvx2 : reverseBitsSse2;
}
XWD_RESOLVER decltype(&swapBytes32Scalar) xwdResolveSwapBytes32() {
    return detectAvx2() ? swapBytes32Avx2 : swapBytes32Sse2;
}
XWD_RESOLVER decltype(&mapRgb16Scalar) xwdResolveMapRgb16() {
    return detectAvx2() ? mapRgb16Avx2 : mapRgb16Sse2;
}
XWD_RESOLVER decltype(&transposePlanes8Scalar) xwdResolveTransposePlanes8() {
    return detectAvx2() ? transposePlanes8Avx2 : transposePlanes8Sse2;
}
XWD_RESOLVER decltype(&transposePlanes24Scalar) xwdResolveTransposePlanes24() {
    return detectAvx2() ? transposePlanes24Avx2 : transposePlanes24Sse2;
}
}

void reverseBits(uint8_t* line, size_t length) __attribute__((ifunc("xwdResolveReverseBits")));
void swapBytes32(uint8_t* line, size_t pixels) __attribute__((ifunc("xwdResolveSwapBytes32")));
void mapRgb16(const uint8_t* line, size_t width, bool msbBytes, bool green6, uint8_t* out)
    __attribute__((ifunc("xwdResolveMapRgb16")));
void transposePlanes8(uint8_t* const* rows, size_t firstByte, size_t blocks, bool lsbRows,
                      uint8_t* out) __attribute__((ifunc("xwdResolveTransposePlanes8")));
void transposePlanes24(uint8_t* const* rows, size_t firstByte, size_t blocks, bool lsbRows,
                       uint8_t* out) __attribute__((ifunc("xwdResolveTransposePlanes24")));

#else  // no indirect functions: the widest version built for every CPU of this target

#if defined(XWD_SSE2)
#define XWD_BEST(name) name##Sse2
#else
#define XWD_BEST(name) name##Scalar
#endif

void reverseBits(uint8_t* line, size_t length) { XWD_BEST(reverseBits)(line, length); }
void swapBytes32(uint8_t* line, size_t pixels) { XWD_BEST(swapBytes32)(line, pixels); }
void mapRgb16(const uint8_t* line, size_t width, bool msbBytes, bool green6, uint8_t* out) {
#if defined(__wasm_simd128__)
    // WebAssembly has no 16-bit high-half product: the SSE2 version's emulation of it is slower
    // than the portable loop (docs/benchmarks.md, "In a browser").
    mapRgb16Scalar(line, width, msbBytes, green6, out);
#else
    XWD_BEST(mapRgb16)(line, width, msbBytes, green6, out);
#endif
}
void transposePlanes8(uint8_t* const* rows, size_t firstByte, size_t blocks, bool lsbRows,
                      uint8_t* out) {
    XWD_BEST(transposePlanes8)(rows, firstByte, blocks, lsbRows, out);
}
void transposePlanes24(uint8_t* const* rows, size_t firstByte, size_t blocks, bool lsbRows,
                       uint8_t* out) {
    XWD_BEST(transposePlanes24)(rows, firstByte, blocks, lsbRows, out);
}

#endif

}  // namespace xwd
