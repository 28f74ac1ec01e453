// Fresh pages written on helper threads ahead of the thread that fills the block: the block
// stays zero to its last byte whatever its size (below, at and above the size that takes
// helpers, sizes that do not divide into chunks) when nothing fills it, rows written by a
// filler while the helpers run hold what was written (each byte is checked against the pattern
// computed anew), in either direction, with and without a lead, and blocks too small or absent
// are left alone; with a lead the helpers go no further than it past the filler.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "xwdhost/bitmap.h"
#include "xwdhost/page_toucher.h"
#include "xwdhost/png_writer.h"  // availableCores

namespace {

TEST(HostPageToucher, FreshBlocksStayZero) {
    const size_t mib = size_t(1) << 20;
    for (size_t bytes : {size_t(1), size_t(4095), 4 * mib - 1, 4 * mib, 6 * mib + 4097, 8 * mib - 1,
                         8 * mib, 8 * mib + 4097, 33 * mib + 113, 64 * mib}) {
        uint8_t* block = static_cast<uint8_t*>(std::calloc(bytes, 1));
        ASSERT_NE(block, nullptr);
        {
            xwdhost::PageToucher toucher(block, bytes);
            toucher.reach(0, bytes);  // every chunk touched by a helper or claimed here
        }
        size_t nonzero = 0;
        for (size_t i = 0; i < bytes; ++i) nonzero += block[i] != 0;
        EXPECT_EQ(nonzero, 0u) << bytes << " bytes";
        std::free(block);
    }
    xwdhost::PageToucher none(nullptr, 64 * mib);  // nothing to touch
    none.reach(0, 64 * mib);
}

uint8_t expected(int32_t x, int32_t y, int c) { return uint8_t(x * 7 + y * 13 + c * 101 + 1); }

TEST(HostPageToucher, RowsWrittenWhileHelpersTouchStay) {
    for (size_t lead : {xwdhost::PageToucher::kNoLead, size_t(4) << 20})
    for (bool downwards : {false, true}) {
        xwdhost::Bitmap bm;
        ASSERT_TRUE(bm.allocate(3001, 1009, 32).ok());  // 12 MB: helpers take chunks
        {
            xwdhost::PageToucher toucher(bm.data.data(), bm.data.size(), lead);
            for (int32_t i = 0; i < bm.height; ++i) {
                const int32_t y = downwards ? bm.height - 1 - i : i;
                uint8_t* row = bm.row(y);
                const size_t at = size_t(row - bm.data.data());
                toucher.reach(at, at + bm.stride);
                for (int32_t x = 0; x < bm.width; ++x)
                    for (int c = 0; c < 4; ++c) row[size_t(x) * 4 + size_t(c)] = expected(x, y, c);
            }
        }
        size_t wrong = 0;
        for (int32_t y = 0; y < bm.height; ++y)
            for (int32_t x = 0; x < bm.width; ++x)
                for (int c = 0; c < 4; ++c) wrong += bm.row(y)[size_t(x) * 4 + size_t(c)] != expected(x, y, c);
        EXPECT_EQ(wrong, 0u) << (downwards ? "bottom row first" : "top row first") << ", lead " << lead;
    }
}

// Pages in memory (mincore) among those of [block, block + bytes).
size_t residentPages(const uint8_t* block, size_t bytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const uintptr_t from = reinterpret_cast<uintptr_t>(block) / page * page;
    const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + bytes + page - 1) / page * page;
    std::vector<unsigned char> in((to - from) / page);
    if (mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) return ~size_t(0);
    size_t n = 0;
    for (unsigned char c : in) n += c & 1;
    return n;
}

// With a lead, the helpers stop that far past where the filler reached, however long it
// pauses (a stream that trickles under a header that promises much); without, they go on.
TEST(HostPageToucher, HelpersStayWithinTheirLead) {
    const size_t mib = size_t(1) << 20, block = 96 * mib, lead = 8 * mib;
    for (bool bounded : {true, false}) {
        // Fresh pages from the system itself (a sanitizer's calloc writes them).
        void* map = mmap(nullptr, block, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(map, MAP_FAILED);
        uint8_t* bytes = static_cast<uint8_t*>(map);
        ASSERT_EQ(residentPages(bytes, block), 0u);
        {
            xwdhost::PageToucher toucher(bytes, block, bounded ? lead : xwdhost::PageToucher::kNoLead);
            toucher.reach(0, 4 * mib);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const size_t resident = residentPages(bytes, block) * size_t(sysconf(_SC_PAGESIZE));
            if (bounded) {
                EXPECT_LE(resident, 4 * mib + lead + 4 * mib) << "with a lead of " << lead;  // a chunk each side
            } else if (xwdhost::availableCores() > 1) {  // one core: no helpers at all
                EXPECT_GT(resident, 32 * mib) << "without a lead";
            }
        }
        munmap(map, block);
    }
}

}  // namespace
