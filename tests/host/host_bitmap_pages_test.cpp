// A fresh bitmap's pages written on several threads before its rows come: the block stays
// zero to its last byte whatever its size (below, at and above the sizes that take threads,
// sizes that do not divide among them), a bitmap filled afterwards holds what was written, and
// blocks too small or absent are left alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "xwdhost/bitmap.h"

namespace {

TEST(HostBitmapPages, FreshBlocksStayZero) {
    const size_t mib = size_t(1) << 20;
    for (size_t bytes : {size_t(1), size_t(4095), 4 * mib - 1, 4 * mib, 6 * mib + 4097, 8 * mib - 1,
                         8 * mib, 8 * mib + 4097, 33 * mib + 113, 64 * mib}) {
        uint8_t* block = static_cast<uint8_t*>(std::calloc(bytes, 1));
        ASSERT_NE(block, nullptr);
        xwdhost::touchPagesOnThreads(block, bytes);
        size_t nonzero = 0;
        for (size_t i = 0; i < bytes; ++i) nonzero += block[i] != 0;
        EXPECT_EQ(nonzero, 0u) << bytes << " bytes";
        std::free(block);
    }
    xwdhost::touchPagesOnThreads(nullptr, 64 * mib);  // nothing to touch
}

TEST(HostBitmapPages, RowsWrittenAfterwardsStay) {
    xwdhost::Bitmap bm;
    ASSERT_TRUE(bm.allocate(3001, 1009, 32).ok());  // 12 MB: taken on threads
    xwdhost::touchPagesOnThreads(bm.data.data(), bm.data.size());
    for (int32_t y = 0; y < bm.height; ++y)
        for (int32_t x = 0; x < bm.width; ++x) bm.setPixel(x, y, xwdhost::Rgb{uint8_t(x), uint8_t(y), uint8_t(x ^ y)});
    size_t wrong = 0;
    for (int32_t y = 0; y < bm.height; ++y)
        for (int32_t x = 0; x < bm.width; ++x) {
            const xwdhost::Rgb c = bm.pixel(x, y);
            wrong += c.r != uint8_t(x) || c.g != uint8_t(y) || c.b != uint8_t(x ^ y);
        }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
