// Every version of the vector row operations (portable, SSE2, AVX2) against naive per-bit
// references written here, on the same rows, for lengths of every class: one pixel, below one
// vector, one vector, one vector plus one, odd lengths of several vectors. Bytes behind the
// row must stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decode/vector_ops.h"
#include "noise.h"

namespace {

using xwd::RowOps;

// Lengths around the 16-byte (SSE2) and 32-byte (AVX2) vectors, in units of the operation.
std::vector<size_t> widthClasses(size_t perSse2Vector) {
    // The lengths sit just below, on and just above each vector size, then add odd lengths that
    // need both whole vectors and a remainder. For perSse2Vector = 8, a is 16 and the list is 1,
    // 2, 3, 7, 8, 9, 15, 16, 17, 35, 125, 1001.
    const size_t s = perSse2Vector, a = 2 * perSse2Vector;
    std::vector<size_t> w = {1, 2, 3, s - 1, s, s + 1, a - 1, a, a + 1, 2 * a + 3, 7 * a + s + 5, 1001};
    std::vector<size_t> unique;
    // Small vectors make entries coincide: with perSse2Vector = 4, s - 1 is 3 again, and it is
    // kept once. The test v > 0 drops the zero that s - 1 would give for a vector of one unit.
    for (size_t v : w)
        if (v > 0 && std::find(unique.begin(), unique.end(), v) == unique.end()) unique.push_back(v);
    return unique;
}

// 40 is more than one 32-byte vector, so a whole AVX2 store that starts right at the end of the
// row still lands inside the buffer, where the comparison sees it.
constexpr size_t GUARD = 40;  // bytes after each buffer that no operation may touch

// The versions under test; the portable one always, the others where built and runnable.
std::vector<const RowOps*> versions() {
    std::vector<const RowOps*> v = {xwd::scalarRowOps()};
    if (xwd::sse2RowOps() != nullptr) v.push_back(xwd::sse2RowOps());
    // A version can be built in and still not run on this CPU, where calling it would stop the
    // program with an illegal instruction. Both conditions are therefore needed before the pointer
    // joins the list.
    if (xwd::avx2RowOps() != nullptr && xwd::cpuRunsAvx2()) v.push_back(xwd::avx2RowOps());
    return v;
}

// Every test below loops over versions(), so a version left out of that list causes no failure
// there. This test makes such a gap visible: a missing SSE2 version fails on x86-64, a missing or
// unusable AVX2 version only prints a warning.
TEST(VectorOps, EveryVersionThatThisBuildHasIsTested) {
#if defined(__x86_64__) || defined(_M_X64)
    ASSERT_NE(xwd::sse2RowOps(), nullptr) << "every x86-64 build has the SSE2 version";
#endif
    if (xwd::avx2RowOps() == nullptr) {
        std::fprintf(stderr,
                     "\n*** WARNING: this build has no AVX2 version (no load-time choice on this "
                     "platform); only the portable and SSE2 versions are tested ***\n\n");
    } else if (!xwd::cpuRunsAvx2()) {
        std::fprintf(stderr,
                     "\n*** WARNING: this CPU does not run AVX2: the AVX2 version is NOT tested "
                     "here; run the tests on a CPU with AVX2 ***\n\n");
    }
    // The count goes into the test report as a property, so a run that covered fewer versions can
    // be told apart afterwards from a full one.
    RecordProperty("versions", static_cast<int>(versions().size()));
    for (const RowOps* ops : versions()) std::printf("testing the %s version\n", ops->name);
}

uint8_t naiveReverse(uint8_t b) {
    uint8_t r = 0;
    // Bit i moves to bit 7 - i, which is 0x80 >> i. For 0x13, bits 0, 1 and 4 are set and give
    // 0x80, 0x40 and 0x08, together 0xC8.
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i)) r |= static_cast<uint8_t>(0x80u >> i);
    return r;
}

TEST(VectorOps, ReverseBits) {
    for (const RowOps* ops : versions()) {
        for (size_t n : widthClasses(16)) {
            SCOPED_TRACE(std::string(ops->name) + ", " + std::to_string(n) + " bytes");
            std::vector<uint8_t> line = noise(n + GUARD, static_cast<uint32_t>(n));
            // The copy includes the guard bytes, and only the first n bytes are changed
            // afterwards. One comparison of the whole vectors then checks both the reversed bytes
            // and that nothing behind them was touched.
            std::vector<uint8_t> expected = line;
            for (size_t i = 0; i < n; ++i) expected[i] = naiveReverse(line[i]);
            ops->reverseBits(line.data(), n);
            EXPECT_EQ(line, expected);
        }
    }
}

TEST(VectorOps, SwapBytes32) {
    for (const RowOps* ops : versions()) {
        for (size_t n : widthClasses(4)) {
            SCOPED_TRACE(std::string(ops->name) + ", " + std::to_string(n) + " pixels");
            // The operation works in place, so the expected bytes have to be derived from line
            // before the call. Each pixel is four bytes, and n counts pixels, not bytes.
            std::vector<uint8_t> line = noise(4 * n + GUARD, static_cast<uint32_t>(n) + 7);
            std::vector<uint8_t> expected = line;
            for (size_t i = 0; i < n; ++i)
                for (size_t k = 0; k < 4; ++k) expected[4 * i + k] = line[4 * i + 3 - k];
            ops->swapBytes32(line.data(), n);
            EXPECT_EQ(line, expected);
        }
    }
}

// A field of `bits` scaled to 8 bits, rounded to the nearest value.
uint8_t naiveScale(uint32_t v, uint32_t bits) {
    // The full field value must give exactly 255, hence the division by 31 or 63 and not by a
    // power of two. For 5 bits, 16 * 255 / 31 is 131.6, which becomes 132. No field value of 5 or
    // 6 bits falls exactly halfway, so the rounding rule for ties does not matter.
    const uint32_t maxValue = (1u << bits) - 1;
    const double exact = v * 255.0 / maxValue;
    return static_cast<uint8_t>(exact + 0.5);
}

TEST(VectorOps, MapRgb16) {
    for (const RowOps* ops : versions()) {
        for (const bool msb : {false, true}) {
            for (const bool green6 : {true, false}) {
                for (size_t n : widthClasses(8)) {
                    SCOPED_TRACE(std::string(ops->name) + (msb ? ", MSBFirst" : ", LSBFirst") +
                                 (green6 ? ", 5-6-5, " : ", 5-5-5, ") + std::to_string(n) + " pixels");
                    const std::vector<uint8_t> line = noise(2 * n + GUARD, static_cast<uint32_t>(n) * 3 + msb);
                    // The output starts as noise, not zeros, so a version that leaves the fourth
                    // byte of a pixel unwritten is noticed, as is one that writes past 4 * n
                    // bytes.
                    std::vector<uint8_t> out = noise(4 * n + GUARD, 99);
                    std::vector<uint8_t> expected = out;
                    for (size_t x = 0; x < n; ++x) {
                        const uint32_t v = msb ? (uint32_t{line[2 * x]} << 8) | line[2 * x + 1]
                                               : (uint32_t{line[2 * x + 1]} << 8) | line[2 * x];
                        // The lowest field goes to the first output byte and the highest to the
                        // third. In 5-6-5, the value 0xF800 gives 0, 0, 255, 0. In 5-5-5 the top
                        // field starts at bit 10, and the mask with 31 drops bit 15, which belongs
                        // to no field.
                        expected[4 * x] = naiveScale(v & 31, 5);
                        expected[4 * x + 1] = green6 ? naiveScale((v >> 5) & 63, 6) : naiveScale((v >> 5) & 31, 5);
                        expected[4 * x + 2] = naiveScale((v >> (green6 ? 11 : 10)) & 31, 5);
                        expected[4 * x + 3] = 0;
                    }
                    ops->mapRgb16(line.data(), n, msb, green6, out.data());
                    EXPECT_EQ(out, expected);
                }
            }
        }
    }
}

// Every 16-bit pixel value once, in both byte orders and both layouts: the vector versions
// scale fields with constants that hold only if they hold for every field value.
TEST(VectorOps, MapRgb16EveryPixelValue) {
    constexpr size_t n = 65536;
    for (const RowOps* ops : versions()) {
        for (const bool msb : {false, true}) {
            for (const bool green6 : {true, false}) {
                SCOPED_TRACE(std::string(ops->name) + (msb ? ", MSBFirst" : ", LSBFirst") +
                             (green6 ? ", 5-6-5" : ", 5-5-5"));
                std::vector<uint8_t> line(2 * n);
                for (size_t v = 0; v < n; ++v) {
                    // The pixel value equals its index, stored in the byte order under test:
                    // 0x1234 becomes 12 34 for MSBFirst and 34 12 for LSBFirst. A wrong pixel's
                    // position therefore names the value that failed.
                    line[2 * v] = static_cast<uint8_t>(msb ? v >> 8 : v);
                    line[2 * v + 1] = static_cast<uint8_t>(msb ? v : v >> 8);
                }
                std::vector<uint8_t> out(4 * n, 0xA5), expected(4 * n);
                for (size_t v = 0; v < n; ++v) {
                    expected[4 * v] = naiveScale(v & 31, 5);
                    expected[4 * v + 1] = green6 ? naiveScale((v >> 5) & 63, 6) : naiveScale((v >> 5) & 31, 5);
                    expected[4 * v + 2] = naiveScale((v >> (green6 ? 11 : 10)) & 31, 5);
                    expected[4 * v + 3] = 0;
                }
                ops->mapRgb16(line.data(), n, msb, green6, out.data());
                // The index is stored plus one, so that 0 can mean no difference while pixel value
                // 0 can still be reported. Searching by hand also keeps a failure from printing
                // two buffers of 262144 bytes.
                size_t wrong = 0;
                for (size_t v = 0; v < n && wrong == 0; ++v)
                    if (std::memcmp(&out[4 * v], &expected[4 * v], 4) != 0) wrong = v + 1;
                EXPECT_EQ(wrong, 0u) << "first wrong pixel value " << (wrong ? wrong - 1 : 0);
            }
        }
    }
}

// Bit of pixel x in a plane row: MSB-first, or LSB-first with the leftmost pixel in bit 0.
uint32_t planeBit(const std::vector<uint8_t>& row, size_t x, bool lsbRows) {
    const uint8_t byte = row[x / 8];
    // Pixel 10 lies in byte 1 at position 2 within the byte: that is bit 5 in an MSB-first row and
    // bit 2 in an LSB-first one.
    return (byte >> (lsbRows ? x % 8 : 7 - x % 8)) & 1u;
}

// Owns the plane rows and the pointer table that the transpose operations take. The table points
// into the rows' own storage, so the object must outlive each call, and a copy of it would still
// point at the rows of the first object.
struct PlaneRows {
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t*> table;
    PlaneRows(size_t planes, size_t length, uint32_t seed) {
        // Each plane has its own seed, so that planes taken in the wrong order give a wrong
        // result.
        for (size_t k = 0; k < planes; ++k) rows.push_back(noise(length + GUARD, seed + static_cast<uint32_t>(k)));
        for (auto& r : rows) table.push_back(r.data());
    }
};

// Block counts: one block (below one AVX2 pair), a pair, a pair plus one, odd counts.
const size_t BLOCK_COUNTS[] = {1, 2, 3, 5, 8, 11};
// Start offsets within a plane row: its beginning, a byte that is not aligned to a vector, and
// exactly one 16-byte block further on.
const size_t FIRST_BYTES[] = {0, 3, 16};

TEST(VectorOps, TransposePlanes8) {
    for (const RowOps* ops : versions()) {
        for (const bool lsb : {false, true}) {
            for (size_t first : FIRST_BYTES) {
                for (size_t blocks : BLOCK_COUNTS) {
                    SCOPED_TRACE(std::string(ops->name) + (lsb ? ", LSB-first" : ", MSB-first") +
                                 ", from byte " + std::to_string(first) + ", " + std::to_string(blocks) +
                                 " blocks");
                    // One block is 16 bytes from each plane, which makes 128 pixels. The rows are
                    // longer by first bytes, since the operation skips that many in each plane.
                    const PlaneRows p(8, first + 16 * blocks, static_cast<uint32_t>(blocks * 31 + first));
                    const size_t pixels = 128 * blocks;
                    std::vector<uint8_t> out = noise(pixels + GUARD, 5);
                    std::vector<uint8_t> expected = out;
                    for (size_t x = 0; x < pixels; ++x) {
                        uint32_t v = 0;
                        // Plane k supplies bit k of the pixel, so plane 0 is the lowest bit. The
                        // offset applies to the planes only: with first = 3, output pixel 0 comes
                        // from plane bit 24.
                        for (size_t k = 0; k < 8; ++k) v |= planeBit(p.rows[k], 8 * first + x, lsb) << k;
                        expected[x] = static_cast<uint8_t>(v);
                    }
                    ops->transposePlanes8(p.table.data(), first, blocks, lsb, out.data());
                    EXPECT_EQ(out, expected);
                }
            }
        }
    }
}

TEST(VectorOps, TransposePlanes24) {
    for (const RowOps* ops : versions()) {
        for (const bool lsb : {false, true}) {
            for (size_t first : FIRST_BYTES) {
                for (size_t blocks : BLOCK_COUNTS) {
                    SCOPED_TRACE(std::string(ops->name) + (lsb ? ", LSB-first" : ", MSB-first") +
                                 ", from byte " + std::to_string(first) + ", " + std::to_string(blocks) +
                                 " blocks");
                    const PlaneRows p(24, first + 16 * blocks, static_cast<uint32_t>(blocks * 17 + first));
                    const size_t pixels = 128 * blocks;
                    std::vector<uint8_t> out = noise(4 * pixels + GUARD, 6);
                    std::vector<uint8_t> expected = out;
                    for (size_t x = 0; x < pixels; ++x) {
                        for (size_t c = 0; c < 3; ++c) {
                            uint32_t v = 0;
                            // Eight planes in a row form one output byte: planes 0 to 7 the first,
                            // 8 to 15 the second, 16 to 23 the third. For pixel 1 and c = 2,
                            // planes 16 to 23 fill out[6].
                            for (size_t k = 0; k < 8; ++k) v |= planeBit(p.rows[8 * c + k], 8 * first + x, lsb) << k;
                            expected[4 * x + c] = static_cast<uint8_t>(v);
                        }
                        expected[4 * x + 3] = 0;
                    }
                    ops->transposePlanes24(p.table.data(), first, blocks, lsb, out.data());
                    EXPECT_EQ(out, expected);
                }
            }
        }
    }
}

// The functions the decoder calls are the versions chosen for this CPU: the same results.
TEST(VectorOps, ChosenVersionMatchesThePortableOne) {
    // The lengths 1001 and 333 are no multiple of a vector, so the chosen version has to handle a
    // remainder too.
    std::vector<uint8_t> a = noise(1001, 1), b = a;
    xwd::reverseBits(a.data(), a.size());
    xwd::scalarRowOps()->reverseBits(b.data(), b.size());
    EXPECT_EQ(a, b);
    a = noise(4 * 333, 2);
    b = a;
    xwd::swapBytes32(a.data(), 333);
    xwd::scalarRowOps()->swapBytes32(b.data(), 333);
    EXPECT_EQ(a, b);
    const std::vector<uint8_t> line = noise(2 * 333, 3);
    std::vector<uint8_t> outA(4 * 333), outB(4 * 333);
    xwd::mapRgb16(line.data(), 333, true, true, outA.data());
    xwd::scalarRowOps()->mapRgb16(line.data(), 333, true, true, outB.data());
    EXPECT_EQ(outA, outB);
    const PlaneRows p(24, 16 * 5, 4);
    std::vector<uint8_t> tA(4 * 640), tB(4 * 640);
    xwd::transposePlanes24(p.table.data(), 0, 5, true, tA.data());
    xwd::scalarRowOps()->transposePlanes24(p.table.data(), 0, 5, true, tB.data());
    EXPECT_EQ(tA, tB);
    // The 8-plane call uses the first 8 entries of the 24-plane table and writes 640 bytes. The
    // rest of tA and tB still holds the results compared above, so comparing the whole buffers
    // remains valid.
    xwd::transposePlanes8(p.table.data(), 0, 5, false, tA.data());
    xwd::scalarRowOps()->transposePlanes8(p.table.data(), 0, 5, false, tB.data());
    EXPECT_EQ(tA, tB);
}

}  // namespace
