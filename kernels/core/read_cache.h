// Read-ahead for one open file.
//
// Hosts read narrow images one small row per krnRead call, so every call must not become a
// system call. Plane-separated (XY) images are read one row of each plane in turn, with a seek
// before every read: P interleaved sequential streams. A single buffer would be refilled, and
// thrown away, on every one of those seeks. The cache therefore keeps several windows, each a
// run of file bytes starting where a read missed; a window that is read to its end and then
// continued doubles its span, so a sequential stream soon costs one system call per 64 KiB.
#ifndef IMGKERNEL_CORE_READ_CACHE_H
#define IMGKERNEL_CORE_READ_CACHE_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace imgkernel {

class ReadCache {
 public:
  // Reads of at least this many bytes that miss the cache go straight to the file: buffering
  // them would only add a copy.
  static constexpr size_t kDirectReadSize = 64 * 1024;
  // The same from this many bytes for a read that does not continue the previous one (blocks
  // read after a seek, as the planes of XY images are): read-ahead would only copy them, while
  // sequential reads of this size still save system calls through the windows.
  static constexpr size_t kDirectReadAfterSeek = 16 * 1024;

  // A buffer to fill with the file's bytes from a given position.
  struct Refill {
    uint8_t* data = nullptr;  // null when no buffer memory could be had
    size_t capacity = 0;
  };

  // Copies to dst the bytes from pos on that one window holds, at most count. Returns how many
  // (0 when no window holds the byte at pos).
  size_t copyOut(int64_t pos, uint8_t* dst, size_t count);

  // Chooses a window to hold the bytes from pos on, at least `needed` of them when the span
  // allows. The window is empty until commitRefill.
  Refill prepareRefill(int64_t pos, size_t needed);
  // The window chosen by the last prepareRefill now holds `length` bytes from its position.
  void commitRefill(size_t length);

  // Forgets every cached byte (the file changed under the cache). Buffers are kept.
  void invalidate();

 private:
  // Up to one window per plane of a 32-plane XY image.
  static constexpr int kMaxWindows = 32;
  static constexpr size_t kFirstSpan = 4 * 1024;
  static constexpr size_t kMaxSpan = kDirectReadSize;
  // Cap on all windows' buffers together, so that many streams cannot take 32 x 64 KiB.
  static constexpr size_t kMemoryBudget = 256 * 1024;

  struct Window {
    std::unique_ptr<uint8_t[]> data;
    size_t allocated = 0;  // size of data
    size_t span = 0;       // bytes the next refill of this window asks for
    int64_t start = 0;     // file position of data[0]
    size_t length = 0;     // valid bytes; 0 for an empty window
    uint64_t lastUse = 0;  // for choosing the least recently used window
  };

  int findWindow(int64_t pos) const;
  int chooseWindow(int64_t pos, bool& continuesStream);
  bool reserve(Window& window, size_t size);

  Window windows_[kMaxWindows];
  int windowCount_ = 0;    // windows in use, from index 0
  int lastHit_ = -1;       // checked first: sequential reads hit the same window again
  int refilling_ = -1;     // window chosen by prepareRefill
  int64_t refillPos_ = 0;  // its new start
  size_t allocatedTotal_ = 0;
  uint64_t clock_ = 0;
};

}  // namespace imgkernel

#endif
