// Plane interleaving: the worked examples, the argument checks, and agreement with the
// bit-at-a-time rule (written here from the format's definition) on random planes of 1 to 8.
#include <random>

#include "decode/rows.h"
#include "kernel_guard.h"

namespace testing_xwd {
namespace {

// Output bit b (from bit 7 of byte 0) is bit 7 - (x mod 8) of byte x / 8 of plane row
// P - 1 - (b mod P), with x = b / P, for b below min(8 R P, 8 O).
std::vector<uint8_t> bitwise(uint32_t planes, const std::vector<std::vector<uint8_t>>& rows,
                             uint32_t outLength, uint32_t rowLength) {
    std::vector<uint8_t> out(outLength, 0);
    const uint64_t bits = std::min<uint64_t>(8ull * rowLength * planes, 8ull * outLength);
    for (uint64_t b = 0; b < bits; ++b) {
        const uint64_t x = b / planes;
        const uint32_t k = planes - 1 - static_cast<uint32_t>(b % planes);
        const uint32_t bit = (rows[k][x / 8] >> (7 - x % 8)) & 1u;
        out[b / 8] |= static_cast<uint8_t>(bit << (7 - b % 8));
    }
    return out;
}

std::vector<uint8_t> fast(uint32_t planes, std::vector<std::vector<uint8_t>>& rows,
                          uint32_t outLength, uint32_t rowLength, int32_t passes = 1) {
    std::vector<uint8_t*> table;
    for (auto& r : rows) table.push_back(r.data());
    std::vector<uint8_t> out(outLength, 0xEE);
    EXPECT_EQ(xwd::interleavePlanes(static_cast<uint8_t>(planes), out.data(),
                                    static_cast<int32_t>(outLength), table.data(),
                                    static_cast<int32_t>(rowLength), passes),
              STATUS_SUCCESS);
    return out;
}

TEST(Interleave, WorkedExamples) {
    struct Case {
        uint32_t planes;
        std::vector<uint8_t> planeBytes;
        uint32_t outLength;
        std::vector<uint8_t> expected;
    } cases[] = {
        {2, {0xB0, 0x60}, 2, {0x6D, 0x00}},
        {3, {0xF0, 0x0F, 0xAA}, 3, {0xA6, 0x9C, 0xB2}},
        {3, {0xFF, 0x00, 0x00}, 1, {0x24}},
        {2, {0xFF, 0x00}, 1, {0x55}},
        {1, {0x12}, 1, {0x12}},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<uint8_t>> rows;
        for (uint8_t b : c.planeBytes) rows.push_back({b});
        EXPECT_EQ(fast(c.planes, rows, c.outLength, 1), c.expected) << "P=" << c.planes;
    }
}

TEST(Interleave, ArgumentsAndPasses) {
    uint8_t plane[1] = {0xFF};
    uint8_t* table[1] = {plane};
    uint8_t out[2] = {0xAA, 0xAA};
    EXPECT_EQ(xwd::interleavePlanes(1, nullptr, 2, table, 1, 1), STATUS_BAD_POINTER);
    EXPECT_EQ(xwd::interleavePlanes(1, out, 2, nullptr, 1, 1), STATUS_BAD_POINTER);
    EXPECT_EQ(out[0], 0xAA);  // nothing written on a bad pointer
    EXPECT_EQ(xwd::interleavePlanes(1, out, 2, table, 1, 0), STATUS_SUCCESS);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    std::vector<std::vector<uint8_t>> rows = {{0xB0}, {0x60}};
    EXPECT_EQ(fast(2, rows, 2, 1, 3), fast(2, rows, 2, 1, 1));
    EXPECT_EQ(fast(2, rows, 2, 0), (std::vector<uint8_t>{0, 0}));  // no plane bytes: zeros
    // More than 8 planes are mask-described and never packed; the call refuses them.
    uint8_t* nine[9] = {plane, plane, plane, plane, plane, plane, plane, plane, plane};
    EXPECT_EQ(xwd::interleavePlanes(9, out, 2, nine, 1, 1), STATUS_BAD_FORMAT);
}

TEST(Interleave, AgreesWithTheBitwiseRule) {
    std::mt19937 random(12345);
    for (uint32_t planes = 1; planes <= 8; ++planes) {
        for (uint32_t rowLength : {1u, 3u, 5u, 13u, 16u, 37u}) {
            for (uint32_t outLength : {1u, 3u, 7u, 29u, 200u, 300u}) {
                std::vector<std::vector<uint8_t>> rows(planes, std::vector<uint8_t>(rowLength));
                for (auto& r : rows)
                    for (auto& b : r) b = static_cast<uint8_t>(random());
                ASSERT_EQ(fast(planes, rows, outLength, rowLength),
                          bitwise(planes, rows, outLength, rowLength))
                    << "P=" << planes << " R=" << rowLength << " O=" << outLength;
            }
        }
    }
}

}  // namespace
}  // namespace testing_xwd
