#include "core/memory_files.h"

#include "core/lock.h"
#include "core/platform_file.h"
#include "core/read_cache.h"
#include "xwdfilter/kernel_extras.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace imgkernel {

namespace {

constexpr int32_t kFailed = -1;

// What a name stands for. Reads of an input come from `head` for its first bytes (a copy the
// kernel owns), then from the host's block or from the descriptor, or from the host's source
// functions; an output collects what is written to it.
struct Block {
  enum class Kind { Input, Descriptor, Source, Output };
  Kind kind = Kind::Input;
  const uint8_t* data = nullptr;  // Input: the host's bytes
  uint64_t size = 0;              // Input: their number; Descriptor: the file's at registration
  std::vector<uint8_t> head;      // Descriptor: the file's first bytes as the host read them
  int fd = -1;                    // Descriptor: the kernel's own, closed with the block
  Mutex fdMutex;                  // Descriptor: one seek-and-read at a time
  KrnMemFileSource source{};      // Source: the host's functions
  std::vector<uint8_t> written;   // Output: the bytes, under the registry's lock
  int64_t openCount = 0;          // under the registry's lock

  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() {
    if (fd >= 0) platform::closeFile(fd);
  }
};

// 128 bits from the system's random source, in hexadecimal after the prefix: a name that
// nobody can guess, so that only the one who registered it can hand it on.
bool freshName(std::string& name) {
  try {
    std::random_device source;
    static const char digits[] = "0123456789abcdef";
    name = KRN_MEMFILE_PREFIX;
    for (int i = 0; i < 4; ++i) {
      const uint32_t word = source();
      for (int shift = 28; shift >= 0; shift -= 4) name += digits[(word >> shift) & 15];
    }
    return true;
  } catch (...) {  // no random source (std::random_device throws then), or no memory
    return false;
  }
}

class Registry {
 public:
  int32_t add(const char* name, std::shared_ptr<Block> block) {
    try {
      std::string key(name);
      ScopedLock lock(mutex_);
      return blocks_.emplace(std::move(key), std::move(block)).second ? KRN_MEMFILE_OK
                                                                       : KRN_MEMFILE_EXISTS;
    } catch (const std::bad_alloc&) {
      return KRN_MEMFILE_NO_MEMORY;
    }
  }

  // Registers the block under a fresh name, written to `out` (KRN_MEMFILE_NAME_SIZE bytes).
  int32_t addFresh(std::shared_ptr<Block> block, char* out) {
    std::string name;
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (!freshName(name)) return KRN_MEMFILE_FAILED;
      const int32_t r = add(name.c_str(), block);
      if (r == KRN_MEMFILE_EXISTS) continue;  // 2^-128; drawn again all the same
      if (r == KRN_MEMFILE_OK) std::memcpy(out, name.c_str(), name.size() + 1);
      return r;
    }
    return KRN_MEMFILE_FAILED;
  }

  int32_t remove(const char* name) {
    std::shared_ptr<Block> gone;  // destroyed (its descriptor closed) outside the lock
    try {
      const std::string key(name);
      ScopedLock lock(mutex_);
      const auto it = blocks_.find(key);
      if (it == blocks_.end()) return KRN_MEMFILE_NOT_FOUND;
      if (it->second->openCount > 0) return KRN_MEMFILE_BUSY;
      gone = std::move(it->second);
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

  // An output's bytes, while no handle on it is open.
  int32_t output(const char* name, const void** data, uint64_t* size) {
    try {
      const std::string key(name);
      ScopedLock lock(mutex_);
      const auto it = blocks_.find(key);
      if (it == blocks_.end()) return KRN_MEMFILE_NOT_FOUND;
      const Block& block = *it->second;
      if (block.kind != Block::Kind::Output) return KRN_MEMFILE_BAD_ARGUMENT;
      if (block.openCount > 0) return KRN_MEMFILE_BUSY;
      *data = block.written.empty() ? nullptr : block.written.data();
      *size = block.written.size();
      return KRN_MEMFILE_OK;
    } catch (const std::bad_alloc&) {
      return KRN_MEMFILE_NO_MEMORY;
    }
  }

  Mutex& mutex() { return mutex_; }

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
// taken, and reads there come up short. An output is written at the position and grows.
class MemoryFile final : public KernelFile {
 public:
  MemoryFile(std::shared_ptr<Block> block, bool writing)
      : block_(std::move(block)), writing_(writing) {}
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
    const uint32_t wanted = std::min<uint32_t>(count, static_cast<uint32_t>(INT32_MAX));
    int64_t n = 0;
    switch (block_->kind) {
      case Block::Kind::Input: n = copyOut(block_->data, block_->size, buffer, wanted); break;
      case Block::Kind::Descriptor: n = readDescriptor(static_cast<uint8_t*>(buffer), wanted); break;
      case Block::Kind::Source: {
        const KrnMemFileSource& source = block_->source;
        n = source.read(source.context, position_, buffer, wanted);
        if (n > static_cast<int64_t>(wanted)) n = kFailed;
        break;
      }
      case Block::Kind::Output: {
        ScopedLock registryLock(registry().mutex());
        n = copyOut(block_->written.data(), block_->written.size(), buffer, wanted);
        break;
      }
    }
    if (n < 0) return kFailed;
    position_ += static_cast<uint64_t>(n);
    return static_cast<int32_t>(n);
  }

  int32_t write(const void* buffer, uint32_t count) override {
    ScopedLock lock(mutex_);
    if (!block_ || !writing_ || (buffer == nullptr && count > 0)) return kFailed;
    const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(INT32_MAX));
    try {
      ScopedLock registryLock(registry().mutex());
      std::vector<uint8_t>& bytes = block_->written;
      const uint64_t end = position_ + n;
      if (end > SIZE_MAX) return kFailed;
      if (end > bytes.size()) {
        if (bytes.capacity() < end) bytes.reserve(std::max<size_t>(size_t(end), bytes.capacity() * 2));
        bytes.resize(size_t(end));  // a gap left by a seek reads as zeros
      }
      if (n > 0) std::memcpy(bytes.data() + position_, buffer, n);
    } catch (const std::bad_alloc&) {
      return kFailed;
    }
    position_ += n;
    return static_cast<int32_t>(n);
  }

  int32_t close() override {
    ScopedLock lock(mutex_);
    if (!block_) return kFailed;
    closeBlock();
    return 0;
  }

  int64_t length() override {
    ScopedLock lock(mutex_);
    if (!block_) return kFailed;
    switch (block_->kind) {
      case Block::Kind::Input:
      case Block::Kind::Descriptor:
        return block_->size > static_cast<uint64_t>(INT64_MAX) ? kFailed
                                                               : static_cast<int64_t>(block_->size);
      case Block::Kind::Source: {
        const int64_t n = block_->source.length(block_->source.context);
        return n < 0 ? kFailed : n;
      }
      case Block::Kind::Output: {
        ScopedLock registryLock(registry().mutex());
        return static_cast<int64_t>(block_->written.size());
      }
    }
    return kFailed;
  }

 private:
  int64_t copyOut(const uint8_t* data, uint64_t size, void* buffer, uint32_t count) const {
    const uint64_t left = position_ < size ? size - position_ : 0;
    const uint64_t n = std::min<uint64_t>(count, left);
    if (n > 0) std::memcpy(buffer, data + position_, static_cast<size_t>(n));
    return static_cast<int64_t>(n);
  }

  // The copied head first, then the file through the descriptor, up to its length at
  // registration: a file that grows later shows no more, one cut short comes up short. Small
  // reads go through read-ahead windows, as on an open disk file, so that rows of a few KiB
  // do not each cost a system call.
  int64_t readDescriptor(uint8_t* buffer, uint32_t count) {
    const std::vector<uint8_t>& head = block_->head;
    size_t done = static_cast<size_t>(copyOut(head.data(), head.size(), buffer, count));
    uint64_t at = position_ + done;
    if (done == count || at >= block_->size) return static_cast<int64_t>(done);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(count, done + (block_->size - at)));
    const size_t direct = at == lastReadEnd_ ? ReadCache::kDirectReadSize : ReadCache::kDirectReadAfterSeek;
    bool failed = false;
    while (done < want) {
      const size_t cached = cache_.copyOut(static_cast<int64_t>(at), buffer + done, want - done);
      if (cached > 0) {
        done += cached;
        at += cached;
        continue;
      }
      const size_t remaining = want - done;
      ReadCache::Refill refill;
      if (remaining < direct) refill = cache_.prepareRefill(static_cast<int64_t>(at), remaining);
      uint8_t* to = refill.data ? refill.data : buffer + done;
      // A window never reaches past the file's length at registration.
      const size_t room = static_cast<size_t>(
          std::min<uint64_t>(refill.data ? refill.capacity : remaining, block_->size - at));
      const int64_t n = readAt(to, room, at);
      if (refill.data) cache_.commitRefill(n > 0 ? static_cast<size_t>(n) : 0);
      if (n <= 0) {
        failed = n < 0;
        break;
      }
      if (!refill.data) {
        done += static_cast<size_t>(n);
        at += static_cast<uint64_t>(n);
      }
    }
    lastReadEnd_ = at;
    return done > 0 || !failed ? static_cast<int64_t>(done) : kFailed;
  }

  // Up to `count` bytes at `at` from the descriptor: fewer only at its end.
  int64_t readAt(uint8_t* to, size_t count, uint64_t at) {
    ScopedLock fdLock(block_->fdMutex);  // the descriptor's position is shared on Windows
    size_t got = 0;
    while (got < count) {
      const int64_t n = platform::readFileAt(block_->fd, static_cast<int64_t>(at + got), to + got, count - got);
      if (n < 0) return got > 0 ? static_cast<int64_t>(got) : kFailed;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(got);
  }

  void closeBlock() {
    if (!block_) return;
    registry().release(*block_);
    block_.reset();
  }

  Mutex mutex_;
  std::shared_ptr<Block> block_;  // null once closed
  bool writing_ = false;
  uint64_t position_ = 0;
  ReadCache cache_;           // descriptor files: read-ahead
  uint64_t lastReadEnd_ = 0;  // where the previous descriptor read ended
};

std::shared_ptr<Block> newBlock() {
  try {
    return std::make_shared<Block>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

bool isMemoryFileName(const char* name) {
  return name != nullptr &&
         std::strncmp(name, KRN_MEMFILE_PREFIX, sizeof KRN_MEMFILE_PREFIX - 1) == 0;
}

int32_t registerMemoryFile(const char* name, const void* data, uint64_t size) {
  if (!isMemoryFileName(name) || (data == nullptr && size > 0) ||
      size > static_cast<uint64_t>(SIZE_MAX))
    return KRN_MEMFILE_BAD_ARGUMENT;
  std::shared_ptr<Block> block = newBlock();
  if (!block) return KRN_MEMFILE_NO_MEMORY;
  block->data = static_cast<const uint8_t*>(data);
  block->size = size;
  return registry().add(name, std::move(block));
}

int32_t addMemoryFile(const void* data, uint64_t size, char* name) {
  if (name == nullptr || (data == nullptr && size > 0) || size > static_cast<uint64_t>(SIZE_MAX))
    return KRN_MEMFILE_BAD_ARGUMENT;
  std::shared_ptr<Block> block = newBlock();
  if (!block) return KRN_MEMFILE_NO_MEMORY;
  block->data = static_cast<const uint8_t*>(data);
  block->size = size;
  return registry().addFresh(std::move(block), name);
}

int32_t addDescriptorFile(int32_t fd, const void* head, uint64_t headSize, char* name) {
  if (fd < 0) return KRN_MEMFILE_BAD_ARGUMENT;
  if (name == nullptr || (head == nullptr && headSize > 0) ||
      headSize > static_cast<uint64_t>(INT32_MAX)) {
    platform::closeFile(fd);
    return KRN_MEMFILE_BAD_ARGUMENT;
  }
  std::shared_ptr<Block> block = newBlock();
  if (!block) {
    platform::closeFile(fd);
    return KRN_MEMFILE_NO_MEMORY;
  }
  block->kind = Block::Kind::Descriptor;
  block->fd = fd;
  try {
    const uint8_t* p = static_cast<const uint8_t*>(head);
    block->head.assign(p, p + headSize);
  } catch (const std::bad_alloc&) {
    return KRN_MEMFILE_NO_MEMORY;
  }
  const int64_t size = platform::regularFileSize(fd);
  if (size < 0 || static_cast<uint64_t>(size) < headSize) return KRN_MEMFILE_BAD_ARGUMENT;
  block->size = static_cast<uint64_t>(size);
  return registry().addFresh(std::move(block), name);
}

int32_t addSourceFile(const KrnMemFileSource* source, char* name) {
  if (name == nullptr || source == nullptr || source->read == nullptr || source->length == nullptr)
    return KRN_MEMFILE_BAD_ARGUMENT;
  std::shared_ptr<Block> block = newBlock();
  if (!block) return KRN_MEMFILE_NO_MEMORY;
  block->kind = Block::Kind::Source;
  block->source = *source;
  return registry().addFresh(std::move(block), name);
}

int32_t addOutputFile(char* name) {
  if (name == nullptr) return KRN_MEMFILE_BAD_ARGUMENT;
  std::shared_ptr<Block> block = newBlock();
  if (!block) return KRN_MEMFILE_NO_MEMORY;
  block->kind = Block::Kind::Output;
  return registry().addFresh(std::move(block), name);
}

int32_t outputBytes(const char* name, const void** data, uint64_t* size) {
  if (!isMemoryFileName(name) || data == nullptr || size == nullptr) return KRN_MEMFILE_BAD_ARGUMENT;
  return registry().output(name, data, size);
}

int32_t unregisterMemoryFile(const char* name) {
  if (!isMemoryFileName(name)) return KRN_MEMFILE_BAD_ARGUMENT;
  return registry().remove(name);
}

std::shared_ptr<KernelFile> openMemoryFile(const char* name, bool forWriting) {
  std::shared_ptr<Block> block = registry().acquire(name);
  if (!block) return nullptr;
  const bool output = block->kind == Block::Kind::Output;
  if (forWriting != output) {  // inputs are read-only; outputs are opened for writing
    registry().release(*block);
    return nullptr;
  }
  try {
    if (forWriting) {  // as a disk file opened for writing: truncated
      ScopedLock lock(registry().mutex());
      block->written.clear();
    }
    return std::make_shared<MemoryFile>(block, forWriting);
  } catch (const std::bad_alloc&) {
    registry().release(*block);
    return nullptr;
  }
}

}  // namespace imgkernel
