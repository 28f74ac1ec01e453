#include "xwdhost/row_gate.h"

namespace xwdhost {

void RowGate::opened() {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_ = true;
    changed_.notify_all();
}

void RowGate::ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

void RowGate::wake() {
    std::lock_guard<std::mutex> lock(mutex_);  // a waiter is either waiting or about to look
    changed_.notify_all();
}

bool RowGate::waitOpened() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return opened_ || ended_; });
    return opened_;
}

bool RowGate::waitFor(int32_t rows) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted before looking at the rows, so that the load, which stores the rows before
    // looking at the count, either sees this waiter or is seen by it.
    waiters_.fetch_add(1);
    changed_.wait(lock, [&] { return ready_.load() >= rows || ended_; });
    waiters_.fetch_sub(1);
    return ready_.load(std::memory_order_acquire) >= rows;
}

}  // namespace xwdhost
