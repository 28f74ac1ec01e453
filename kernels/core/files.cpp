#include "core/files.h"

#include "core/lock.h"
#include "core/memory_files.h"
#include "core/open_file.h"
#include "core/platform_file.h"
#include "xwdfilter/kernel.h"

#include <atomic>
#include <memory>
#include <new>
#include <vector>

namespace imgkernel {

namespace {

constexpr int32_t kFailed = -1;
// Far above any descriptor limit; keeps handles small and the table bounded.
constexpr size_t kMaxHandles = 1 << 16;

// Handles index a table of shared pointers. An operation copies the pointer under the table
// lock and then works under the file's own lock, so a concurrent krnClose cannot free a file
// that another thread is still reading (that read fails cleanly instead).
class HandleTable {
 public:
  int32_t insert(std::shared_ptr<KernelFile> file) {
    ScopedLock lock(mutex_);
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i]) {
        slots_[i] = std::move(file);
        return static_cast<int32_t>(i);
      }
    }
    if (slots_.size() >= kMaxHandles) return kFailed;
    try {
      slots_.push_back(std::move(file));
    } catch (const std::bad_alloc&) {
      return kFailed;
    }
    return static_cast<int32_t>(slots_.size() - 1);
  }

  std::shared_ptr<KernelFile> find(int32_t handle) {
    ScopedLock lock(mutex_);
    if (handle < 0 || static_cast<size_t>(handle) >= slots_.size()) return nullptr;
    return slots_[handle];
  }

  std::shared_ptr<KernelFile> remove(int32_t handle) {
    ScopedLock lock(mutex_);
    if (handle < 0 || static_cast<size_t>(handle) >= slots_.size()) return nullptr;
    return std::move(slots_[handle]);
  }

 private:
  Mutex mutex_;
  std::vector<std::shared_ptr<KernelFile>> slots_;
};

// Never destroyed: a host thread may still close a file while the process exits.
HandleTable& handles() {
  static HandleTable* table = new HandleTable;
  return *table;
}

// The outcome of the thread's write buffering, from fileWriteBufferBegin to fileWriteBufferEnd;
// per thread because a module call runs on its host's thread.
thread_local std::shared_ptr<WriteOutcome>* threadBuffering = nullptr;

bool acceptedOpenValues(int32_t openFlags, int32_t permission) {
  return (openFlags == KRN_OPEN_READ_FLAGS && permission == KRN_OPEN_READ_PERMISSION) ||
         (openFlags == KRN_OPEN_WRITE_FLAGS && permission == KRN_OPEN_WRITE_PERMISSION);
}

}  // namespace

int32_t fileOpen(const char* name, int32_t openFlags, int32_t permission) {
  if (name == nullptr || !acceptedOpenValues(openFlags, permission)) return kFailed;
  // Names in the memory files' space never reach the file system, found or not.
  if (isMemoryFileName(name)) {
    std::shared_ptr<KernelFile> memory = openMemoryFile(name, openFlags == KRN_OPEN_WRITE_FLAGS);
    return memory ? handles().insert(std::move(memory)) : kFailed;
  }
  const int fd = platform::openFile(name, openFlags, permission);
  if (fd < 0) return kFailed;
  std::shared_ptr<KernelFile> file;
  try {
    if (threadBuffering != nullptr && openFlags == KRN_OPEN_WRITE_FLAGS) {
      file = std::make_shared<OpenFile>(fd, *threadBuffering);
    } else {
      file = std::make_shared<OpenFile>(fd);
    }
  } catch (const std::bad_alloc&) {
    platform::closeFile(fd);
    return kFailed;
  }
  return handles().insert(std::move(file));  // on failure the OpenFile closes fd
}

int32_t fileWriteBufferBegin() {
  if (threadBuffering != nullptr) return kFailed;
  try {
    threadBuffering = new std::shared_ptr<WriteOutcome>(std::make_shared<WriteOutcome>());
  } catch (const std::bad_alloc&) {
    return kFailed;
  }
  return 0;
}

int32_t fileWriteBufferEnd() {
  std::shared_ptr<WriteOutcome>* outcome = threadBuffering;
  if (outcome == nullptr) return kFailed;
  threadBuffering = nullptr;
  const bool clean = !(*outcome)->failed && (*outcome)->open == 0;
  delete outcome;
  return clean ? 0 : kFailed;
}

int32_t fileClose(int32_t file) {
  const std::shared_ptr<KernelFile> open = handles().remove(file);
  return open ? open->close() : kFailed;
}

int32_t fileSeek(int32_t file, uint32_t offset, int32_t origin) {
  const std::shared_ptr<KernelFile> open = handles().find(file);
  return open ? open->seek(offset, origin) : kFailed;
}

int32_t fileRead(int32_t file, void* buffer, uint32_t count) {
  const std::shared_ptr<KernelFile> open = handles().find(file);
  return open ? open->read(buffer, count) : kFailed;
}

int32_t fileWrite(int32_t file, const void* buffer, uint32_t count) {
  const std::shared_ptr<KernelFile> open = handles().find(file);
  return open ? open->write(buffer, count) : kFailed;
}

int64_t fileLength(int32_t file) {
  const std::shared_ptr<KernelFile> open = handles().find(file);
  return open ? open->length() : kFailed;
}

}  // namespace imgkernel
