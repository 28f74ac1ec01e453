#include "core/memory_files.h"

#include "core/lock.h"
#include "xwdfilter/kernel_extras.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <new>
#include <string>

namespace imgkernel {

namespace {

constexpr int32_t kFailed = -1;

struct Block {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  int64_t openCount = 0;  // under the registry's lock
};

class Registry {
 public:
  int32_t add(const char* name, const void* data, uint64_t size) {
    try {
      std::string key(name);
      ScopedLock lock(mutex_);
      auto inserted = blocks_.emplace(std::move(key), nullptr);
      if (!inserted.second) return KRN_MEMFILE_EXISTS;
      std::shared_ptr<Block> block;
      try {
        block = std::make_shared<Block>();
      } catch (const std::bad_alloc&) {
        blocks_.erase(inserted.first);
        throw;
      }
      block->data = static_cast<const uint8_t*>(data);
      block->size = size;
      inserted.first->second = std::move(block);
      return KRN_MEMFILE_OK;
    } catch (const std::bad_alloc&) {
      return KRN_MEMFILE_NO_MEMORY;
    }
  }

  int32_t remove(const char* name) {
    try {
      const std::string key(name);
      ScopedLock lock(mutex_);
      const auto it = blocks_.find(key);
      if (it == blocks_.end()) return KRN_MEMFILE_NOT_FOUND;
      if (it->second->openCount > 0) return KRN_MEMFILE_BUSY;
      blocks_.erase(it);
      return KRN_MEMFILE_OK;
    } catch (const std::bad_alloc&) {
      return KRN_MEMFILE_NO_MEMORY;
    }
  }

  // The block, counted as open once more; null when there is none of that name.
  std::shared_ptr<Block> acquire(const char* name) {
    try {
      const std::string key(name);
      ScopedLock lock(mutex_);
      const auto it = blocks_.find(key);
      if (it == blocks_.end()) return nullptr;
      ++it->second->openCount;
      return it->second;
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  void release(Block& block) {
    ScopedLock lock(mutex_);
    --block.openCount;
  }

 private:
  Mutex mutex_;
  std::map<std::string, std::shared_ptr<Block>> blocks_;
};

// Never destroyed, like the handle table: a host thread may still close a file at exit.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Reads and seeks behave as on a disk file: the position is logical, a seek past the end is
// taken, and reads there come up short.
class MemoryFile final : public KernelFile {
 public:
  explicit MemoryFile(std::shared_ptr<Block> block) : block_(std::move(block)) {}
  ~MemoryFile() override { closeBlock(); }

  int32_t seek(uint32_t offset, int32_t origin) override {
    ScopedLock lock(mutex_);
    if (!block_ || origin != 0) return kFailed;
    position_ = offset;
    return offset <= static_cast<uint32_t>(INT32_MAX) ? static_cast<int32_t>(offset) : kFailed;
  }

  int32_t read(void* buffer, uint32_t count) override {
    ScopedLock lock(mutex_);
    if (!block_ || (buffer == nullptr && count > 0)) return kFailed;
    const uint64_t size = block_->size;
    const uint64_t left = position_ < size ? size - position_ : 0;
    const uint64_t n = std::min<uint64_t>({count, left, static_cast<uint64_t>(INT32_MAX)});
    if (n > 0) std::memcpy(buffer, block_->data + position_, static_cast<size_t>(n));
    position_ += n;
    return static_cast<int32_t>(n);
  }

  // Memory files are opened for reading only.
  int32_t write(const void*, uint32_t) override { return kFailed; }

  int32_t close() override {
    ScopedLock lock(mutex_);
    if (!block_) return kFailed;
    closeBlock();
    return 0;
  }

  int64_t length() override {
    ScopedLock lock(mutex_);
    if (!block_ || block_->size > static_cast<uint64_t>(INT64_MAX)) return kFailed;
    return static_cast<int64_t>(block_->size);
  }

 private:
  void closeBlock() {
    if (!block_) return;
    registry().release(*block_);
    block_.reset();
  }

  Mutex mutex_;
  std::shared_ptr<Block> block_;  // null once closed
  uint64_t position_ = 0;
};

}  // namespace

bool isMemoryFileName(const char* name) {
  return name != nullptr &&
         std::strncmp(name, KRN_MEMFILE_PREFIX, sizeof KRN_MEMFILE_PREFIX - 1) == 0;
}

int32_t registerMemoryFile(const char* name, const void* data, uint64_t size) {
  if (!isMemoryFileName(name) || (data == nullptr && size > 0) ||
      size > static_cast<uint64_t>(SIZE_MAX))
    return KRN_MEMFILE_BAD_ARGUMENT;
  return registry().add(name, data, size);
}

int32_t unregisterMemoryFile(const char* name) {
  if (!isMemoryFileName(name)) return KRN_MEMFILE_BAD_ARGUMENT;
  return registry().remove(name);
}

std::shared_ptr<KernelFile> openMemoryFile(const char* name) {
  std::shared_ptr<Block> block = registry().acquire(name);
  if (!block) return nullptr;
  try {
    return std::make_shared<MemoryFile>(block);
  } catch (const std::bad_alloc&) {
    registry().release(*block);
    return nullptr;
  }
}

}  // namespace imgkernel
