// A bitmap's rows handed from the load that fills it to a writer on other threads as they come.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace xwdhost {

struct Bitmap;

// The load's side: opened() once the bitmap has its size and memory, then rowsReady(n) as rows
// 0 .. n - 1 are in it (in order, or all at the end), ended() when the load returns, whether
// every row came or not. The writer's side: waitOpened() and waitRows(n) block until then;
// false when the load ended without them. A writer never touches the bitmap before
// waitOpened() is true, nor a row before waitRows says it is there.
class RowGate {
public:
    // Load side.
    void opened();
    // Called per row: no lock unless a writer waits, and then once every kWakeRows rows
    // (ended() wakes the writers for the last ones).
    void rowsReady(int32_t rows) {
        ready_.store(rows);
        if (rows % kWakeRows == 0 && waiters_.load() > 0) wake();
    }
    void ended();

    // Writer side.
    bool waitOpened();
    bool waitRows(int32_t rows) {
        if (ready_.load(std::memory_order_acquire) >= rows) return true;
        return waitFor(rows);
    }

private:
    static constexpr int32_t kWakeRows = 32;
    void wake();
    bool waitFor(int32_t rows);

    std::mutex mutex_;
    std::condition_variable changed_;
    bool opened_ = false, ended_ = false;  // under mutex_
    std::atomic<int32_t> ready_{0};
    std::atomic<int> waiters_{0};
};

}  // namespace xwdhost
