// What a kernel handle stands for: a file on disk (OpenFile) or a block of the host's memory
// registered as a file (MemoryFile). The handle table holds either through this interface.
#ifndef IMGKERNEL_CORE_KERNEL_FILE_H
#define IMGKERNEL_CORE_KERNEL_FILE_H

#include <cstdint>

namespace imgkernel {

class KernelFile {
 public:
  KernelFile() = default;
  KernelFile(const KernelFile&) = delete;
  KernelFile& operator=(const KernelFile&) = delete;
  virtual ~KernelFile() = default;

  // The results are those of krnSeek, krnRead, krnWrite and krnClose.
  virtual int32_t seek(uint32_t offset, int32_t origin) = 0;
  virtual int32_t read(void* buffer, uint32_t count) = 0;
  virtual int32_t write(const void* buffer, uint32_t count) = 0;
  virtual int32_t close() = 0;
  // Bytes in the file now, or -1 when it has no length (a pipe, a terminal) or is closed.
  virtual int64_t length() = 0;
};

}  // namespace imgkernel

#endif
