#include "xwdhost/page_toucher.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#if defined(__linux__)
#include "xwdhost/png_writer.h"  // availableCores
#endif

namespace xwdhost {

PageToucher::PageToucher(void* block, size_t bytes, size_t lead) noexcept
    : base_(static_cast<uint8_t*>(block)), bytes_(bytes),
      leadChunks_(lead == kNoLead ? kNoLead : std::max<size_t>(1, lead >> kChunkShift)) {
#if defined(__linux__)
    constexpr size_t kMinBytes = size_t(4) << 20, kMaxHelpers = 8;
    if (!block || bytes < kMinBytes) return;
    const size_t chunks = ((bytes - 1) >> kChunkShift) + 1;
    const size_t cores = size_t(std::max(1, availableCores()));
    const size_t helpers = std::min({cores - 1, chunks - 1, kMaxHelpers});
    if (helpers == 0) return;
    try {
        std::vector<std::atomic<uint8_t>> states(chunks);
        for (std::atomic<uint8_t>& s : states) s.store(kFree, std::memory_order_relaxed);
        chunks_.swap(states);
        next_.store(1, std::memory_order_relaxed);  // the first chunk is the filler's: it starts there
        helpers_.reserve(helpers);
        for (size_t t = 0; t < helpers; ++t) helpers_.emplace_back([this] { help(); });
    } catch (const std::exception&) {  // fewer helpers, or none: the filler touches the rest
    }
#endif
}

PageToucher::~PageToucher() {
    stop_.store(true, std::memory_order_relaxed);
    for (std::thread& h : helpers_) h.join();
}

void PageToucher::help() noexcept {
    constexpr size_t kPage = 4096;
    while (!stop_.load(std::memory_order_relaxed)) {
        const size_t c = next_.fetch_add(1, std::memory_order_relaxed);
        if (c >= chunks_.size()) return;
        // Within the lead of the filler: a chunk further on waits until the filler comes near
        // (or takes it itself, or the toucher stops).
        while (leadChunks_ != kNoLead && c > reached_.load(std::memory_order_relaxed) + leadChunks_ &&
               !stop_.load(std::memory_order_relaxed))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (stop_.load(std::memory_order_relaxed)) return;
        uint8_t expected = kFree;
        if (!chunks_[c].compare_exchange_strong(expected, kTouching, std::memory_order_acquire)) continue;
        const size_t from = c << kChunkShift, to = std::min(bytes_, from + (size_t(1) << kChunkShift));
        volatile uint8_t* const p = base_;
        for (size_t i = from; i < to; i += kPage) p[i] = 0;  // a write: a read maps the zero page
        chunks_[c].store(kTouched, std::memory_order_release);
    }
}

void PageToucher::claimOrWait(size_t chunk) noexcept {
    uint8_t expected = kFree;
    if (chunks_[chunk].compare_exchange_strong(expected, kTouched, std::memory_order_acquire)) return;
    while (chunks_[chunk].load(std::memory_order_acquire) != kTouched) std::this_thread::yield();
}

}  // namespace xwdhost
