// Fresh pages written ahead of the thread that fills a block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace xwdhost {

// The system zeroes a fresh page where it is first written, and on a virtual machine whose host
// takes back free memory that costs ten times the writing of the page's bytes (32 MiB: 17 ms
// on one thread, against 2 ms for a memset of pages already there). A bitmap's rows are written
// by one thread, the load's, in order: for a 4K picture those faults are as long as its
// conversion to PNG on all cores. A PageToucher writes the pages of a fresh block (zeros) on
// helper threads while the filling thread works, chunk by chunk (2 MiB: a large page) in
// address order from the start, so that the filler finds them ready. Before writing bytes
// [from, to) the filler calls reach(from, to): a chunk no helper has taken is the filler's to
// touch itself, and one a helper is touching is waited for, so that no byte is ever written by
// two threads at once. The bytes stay zero until the filler writes them.
//
// With a `lead`, the helpers stay within that many bytes past where the filler last reached:
// a block sized by what a stream's header promises then costs memory only as far as the bytes
// that came, and the lead.
//
// Linux, blocks of 4 MiB or more, at most 8 helpers and never more than the process's cores
// less one; elsewhere, or when threads cannot be had, nothing is done and reach() returns at
// once. The destructor stops the helpers at their next chunk and joins them.
class PageToucher {
public:
    static constexpr size_t kNoLead = ~size_t(0);
    PageToucher(void* block, size_t bytes, size_t lead = kNoLead) noexcept;
    ~PageToucher();
    PageToucher(const PageToucher&) = delete;
    PageToucher& operator=(const PageToucher&) = delete;

    void reach(size_t from, size_t to) noexcept {
        if (chunks_.empty() || from >= to) return;
        const size_t last = (to - 1) >> kChunkShift;
        if (last > reached_.load(std::memory_order_relaxed)) reached_.store(last, std::memory_order_relaxed);
        for (size_t c = from >> kChunkShift; c <= last && c < chunks_.size(); ++c)
            if (chunks_[c].load(std::memory_order_acquire) != kTouched) claimOrWait(c);
    }

private:
    static constexpr unsigned kChunkShift = 21;  // 2 MiB
    enum : uint8_t { kFree, kTouching, kTouched };
    void claimOrWait(size_t chunk) noexcept;
    void help() noexcept;

    uint8_t* const base_;
    const size_t bytes_;
    std::vector<std::atomic<uint8_t>> chunks_;  // empty: nothing done
    const size_t leadChunks_;               // kNoLead: no bound
    std::atomic<size_t> reached_{0};        // the last chunk the filler has reached
    std::atomic<size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::thread> helpers_;
};

}  // namespace xwdhost
