// One open kernel file: its descriptor, its position and its read cache.
#ifndef IMGKERNEL_CORE_OPEN_FILE_H
#define IMGKERNEL_CORE_OPEN_FILE_H

#include "core/kernel_file.h"
#include "core/lock.h"
#include "core/read_cache.h"

#include <cstddef>
#include <cstdint>

namespace imgkernel {

// Every operation takes the file's own lock, so that threads sharing one handle are safe and
// threads working on different files do not wait for each other.
class OpenFile final : public KernelFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() override;

  int32_t seek(uint32_t offset, int32_t origin) override;
  int32_t read(void* buffer, uint32_t count) override;
  int32_t write(const void* buffer, uint32_t count) override;
  int32_t close() override;
  int64_t length() override;

 private:
  bool placeDescriptor();
  int64_t readAtPosition(uint8_t* dst, size_t minimum, size_t capacity);

  Mutex mutex_;
  int fd_;
  // The kernel's position is logical: a seek only records it, and the descriptor is moved when
  // a read or write needs it there. So seeks cost nothing and a seek past the end of the file
  // cannot fail; the next read simply finds no bytes.
  int64_t position_ = 0;
  int64_t descriptorPosition_ = 0;  // where the descriptor is; -1 when unknown
  ReadCache cache_;
};

}  // namespace imgkernel

#endif
