// One open kernel file: its descriptor, its position and its read cache.
#ifndef IMGKERNEL_CORE_OPEN_FILE_H
#define IMGKERNEL_CORE_OPEN_FILE_H

#include "core/kernel_file.h"
#include "core/lock.h"
#include "core/read_cache.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace imgkernel {

// What the buffered files of one krnWriteBufferBegin share: whether bytes that no krnWrite
// reported were lost, and how many of the files are still open.
struct WriteOutcome {
  std::atomic<bool> failed{false};
  std::atomic<int64_t> open{0};
};

// Every operation takes the file's own lock, so that threads sharing one handle are safe and
// threads working on different files do not wait for each other.
class OpenFile final : public KernelFile {
 public:
  // Bytes a buffered file keeps before they go to the system.
  static constexpr size_t kWriteBufferSize = 256 * 1024;

  explicit OpenFile(int fd) : fd_(fd) {}
  // A file whose writes are buffered: a failure to write buffered bytes that no krnWrite could
  // report (at close, or when the file is dropped unclosed) is noted in the outcome.
  OpenFile(int fd, std::shared_ptr<WriteOutcome> outcome)
      : fd_(fd), buffered_(true), outcome_(std::move(outcome)) {
    ++outcome_->open;
  }
  ~OpenFile() override;

  int32_t seek(uint32_t offset, int32_t origin) override;
  int32_t read(void* buffer, uint32_t count) override;
  int32_t write(const void* buffer, uint32_t count) override;
  int32_t close() override;
  int64_t length() override;

 private:
  bool placeDescriptor();
  int64_t readAtPosition(uint8_t* dst, size_t minimum, size_t capacity);
  // Writes count bytes at position_ straight to the descriptor; the bytes written, or -1 when
  // none were.
  int64_t writeThrough(const uint8_t* src, size_t count);
  // Writes out the buffered bytes; false when not all of them could be written, which fails
  // the file's writes from then on.
  bool flushWrites();

  Mutex mutex_;
  int fd_;
  // The kernel's position is logical: a seek only records it, and the descriptor is moved when
  // a read or write needs it there. So seeks cost nothing and a seek past the end of the file
  // cannot fail; the next read simply finds no bytes.
  int64_t position_ = 0;
  int64_t descriptorPosition_ = 0;  // where the descriptor is; -1 when unknown
  int64_t lastReadEnd_ = 0;         // where the previous read ended
  ReadCache cache_;
  // Write buffering (files opened for writing inside krnWriteBufferBegin/End): pending bytes
  // belong at pendingStart_.
  bool buffered_ = false;
  bool writeFailed_ = false;
  std::unique_ptr<uint8_t[]> pending_;
  size_t pendingLength_ = 0;
  int64_t pendingStart_ = 0;
  std::shared_ptr<WriteOutcome> outcome_;
  // At close or destruction: notes a loss and that the file is no longer open.
  void settle(bool lost);
};

}  // namespace imgkernel

#endif
