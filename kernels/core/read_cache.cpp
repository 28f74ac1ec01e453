#include "core/read_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace imgkernel {

int ReadCache::findWindow(int64_t pos) const {
  auto holds = [pos](const Window& w) {
    return w.length > 0 && pos >= w.start && pos - w.start < static_cast<int64_t>(w.length);
  };
  if (lastHit_ >= 0 && holds(windows_[lastHit_])) return lastHit_;
  for (int i = 0; i < windowCount_; ++i)
    if (holds(windows_[i])) return i;
  return -1;
}

size_t ReadCache::copyOut(int64_t pos, uint8_t* dst, size_t count) {
  const int i = findWindow(pos);
  if (i < 0) return 0;
  Window& w = windows_[i];
  const size_t offset = static_cast<size_t>(pos - w.start);
  const size_t n = std::min(count, w.length - offset);
  std::memcpy(dst, w.data.get() + offset, n);
  w.lastUse = ++clock_;
  lastHit_ = i;
  return n;
}

// A window that ends exactly at pos is a stream being continued: refill that one, so that each
// stream keeps its own window. Otherwise take an empty window, a new one, or else the least
// recently used.
int ReadCache::chooseWindow(int64_t pos, bool& continuesStream) {
  continuesStream = false;
  int empty = -1;
  for (int i = 0; i < windowCount_; ++i) {
    const Window& w = windows_[i];
    if (w.length == 0) {
      if (empty < 0) empty = i;
    } else if (w.start + static_cast<int64_t>(w.length) == pos) {
      continuesStream = true;
      return i;
    }
  }
  if (empty >= 0) return empty;
  if (windowCount_ < kMaxWindows) return windowCount_++;
  int victim = 0;
  for (int i = 1; i < windowCount_; ++i)
    if (windows_[i].lastUse < windows_[victim].lastUse) victim = i;
  return victim;
}

// Makes the window's buffer at least `size` bytes if the memory budget allows. Returns whether
// the window has any buffer at all.
bool ReadCache::reserve(Window& w, size_t size) {
  if (w.allocated >= size) return true;
  const size_t others = allocatedTotal_ - w.allocated;
  if (others + size > kMemoryBudget) return w.allocated > 0;  // keep the smaller buffer
  std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[size]);
  if (!bigger) return w.allocated > 0;
  w.data = std::move(bigger);
  allocatedTotal_ = others + size;
  w.allocated = size;
  return true;
}

ReadCache::Refill ReadCache::prepareRefill(int64_t pos, size_t needed) {
  bool continuesStream = false;
  const int i = chooseWindow(pos, continuesStream);
  Window& w = windows_[i];
  // A stream that keeps going earns a longer read-ahead; a fresh position (after a seek) starts
  // small, so that windows thrown away after one row cost little.
  const size_t base = continuesStream ? std::min(w.span * 2, kMaxSpan) : kFirstSpan;
  w.span = std::max(base, std::min(needed, kMaxSpan));
  w.length = 0;
  if (!reserve(w, w.span)) {
    refilling_ = -1;
    return {};
  }
  w.span = std::min(w.span, w.allocated);
  refilling_ = i;
  refillPos_ = pos;
  return {w.data.get(), w.span};
}

void ReadCache::commitRefill(size_t length) {
  if (refilling_ < 0) return;
  Window& w = windows_[refilling_];
  w.start = refillPos_;
  w.length = length;
  w.lastUse = ++clock_;
  lastHit_ = refilling_;
  refilling_ = -1;
}

void ReadCache::invalidate() {
  for (int i = 0; i < windowCount_; ++i) windows_[i].length = 0;
  lastHit_ = -1;
  refilling_ = -1;
}

}  // namespace imgkernel
