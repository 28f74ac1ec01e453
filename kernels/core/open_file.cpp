#include "core/open_file.h"

#include "core/platform_file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace imgkernel {

namespace {

constexpr int32_t kFailed = -1;
constexpr int64_t kUnknownPosition = -1;
// Byte counts are returned as int32_t, so one call moves at most this many bytes.
constexpr size_t kMaxCount = INT32_MAX;

}  // namespace

OpenFile::~OpenFile() {
  if (fd_ < 0) return;
  const bool flushed = flushWrites();
  platform::closeFile(fd_);
  settle(!flushed);
}

void OpenFile::settle(bool lost) {
  if (!outcome_) return;
  if (lost) outcome_->failed = true;
  --outcome_->open;
  outcome_.reset();
}

int32_t OpenFile::close() {
  ScopedLock lock(mutex_);
  if (fd_ < 0) return kFailed;
  const bool flushed = flushWrites();
  const int result = platform::closeFile(fd_);
  fd_ = -1;
  // The module does not examine krnClose's result: the host learns of it at krnWriteBufferEnd.
  settle(!flushed || result != 0);
  return flushed && result == 0 ? 0 : kFailed;
}

int32_t OpenFile::seek(uint32_t offset, int32_t origin) {
  ScopedLock lock(mutex_);
  if (fd_ < 0 || origin != 0) return kFailed;
  position_ = offset;
  // A position from 2 GiB on cannot be told in the int32_t result. The seek still takes
  // place, so that the next read comes up short as for any other position past the end.
  return offset <= static_cast<uint32_t>(INT32_MAX) ? static_cast<int32_t>(offset) : kFailed;
}

int64_t OpenFile::length() {
  ScopedLock lock(mutex_);
  if (fd_ < 0 || !flushWrites()) return kFailed;
  return platform::regularFileSize(fd_);
}

bool OpenFile::placeDescriptor() {
  if (descriptorPosition_ == position_) return true;
  if (platform::seekFile(fd_, position_) != position_) {
    descriptorPosition_ = kUnknownPosition;
    return false;
  }
  descriptorPosition_ = position_;
  return true;
}

// Reads from the current position until at least `minimum` bytes are in, the file ends or an
// error occurs, taking up to `capacity` bytes. Returns the bytes read, or -1 when an error
// came before any byte. Does not move position_.
int64_t OpenFile::readAtPosition(uint8_t* dst, size_t minimum, size_t capacity) {
  if (!placeDescriptor()) return kFailed;
  size_t done = 0;
  while (done < minimum) {
    const int64_t n = platform::readFile(fd_, dst + done, capacity - done);
    if (n < 0) {
      descriptorPosition_ = kUnknownPosition;
      return done > 0 ? static_cast<int64_t>(done) : kFailed;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
    descriptorPosition_ += n;
  }
  return static_cast<int64_t>(done);
}

int32_t OpenFile::read(void* buffer, uint32_t count) {
  ScopedLock lock(mutex_);
  if (fd_ < 0 || (buffer == nullptr && count > 0)) return kFailed;
  if (!flushWrites()) return kFailed;  // the bytes to read may be among them
  auto* dst = static_cast<uint8_t*>(buffer);
  const size_t want = std::min<size_t>(count, kMaxCount);
  size_t done = 0;
  bool failed = false;
  const size_t direct = position_ == lastReadEnd_ ? ReadCache::kDirectReadSize
                                                  : ReadCache::kDirectReadAfterSeek;
  while (done < want) {
    const size_t cached = cache_.copyOut(position_, dst + done, want - done);
    if (cached > 0) {
      done += cached;
      position_ += static_cast<int64_t>(cached);
      continue;
    }
    const size_t remaining = want - done;
    ReadCache::Refill refill;
    if (remaining < direct) refill = cache_.prepareRefill(position_, remaining);
    if (refill.data == nullptr) {
      // A large read, or no memory for a window: straight into the caller's buffer.
      const int64_t n = readAtPosition(dst + done, remaining, remaining);
      if (n < 0) {
        failed = true;
      } else {
        done += static_cast<size_t>(n);
        position_ += n;
      }
      break;  // all of it, or the end of the file, or an error
    }
    const int64_t n = readAtPosition(refill.data, std::min(remaining, refill.capacity),
                                     refill.capacity);
    cache_.commitRefill(n > 0 ? static_cast<size_t>(n) : 0);
    if (n <= 0) {
      failed = n < 0;
      break;
    }
  }
  lastReadEnd_ = position_;
  // Bytes already delivered are reported even when a later system call failed.
  if (done == 0 && failed) return kFailed;
  return static_cast<int32_t>(done);
}

int64_t OpenFile::writeThrough(const uint8_t* src, size_t count) {
  if (!placeDescriptor()) return kFailed;
  size_t done = 0;
  while (done < count) {
    const int64_t n = platform::writeFile(fd_, src + done, count - done);
    if (n <= 0) {
      descriptorPosition_ = kUnknownPosition;
      break;
    }
    done += static_cast<size_t>(n);
    descriptorPosition_ += n;
  }
  return done == 0 && count > 0 ? kFailed : static_cast<int64_t>(done);
}

bool OpenFile::flushWrites() {
  if (pendingLength_ == 0) return !writeFailed_;
  const int64_t position = position_;
  position_ = pendingStart_;
  const int64_t n = writeThrough(pending_.get(), pendingLength_);
  position_ = position;
  if (n != static_cast<int64_t>(pendingLength_)) writeFailed_ = true;
  pendingLength_ = 0;
  return !writeFailed_;
}

int32_t OpenFile::write(const void* buffer, uint32_t count) {
  ScopedLock lock(mutex_);
  if (fd_ < 0 || (buffer == nullptr && count > 0)) return kFailed;
  if (count == 0) return 0;
  cache_.invalidate();  // the written bytes may lie in a window
  const auto* src = static_cast<const uint8_t*>(buffer);
  const size_t want = std::min<size_t>(count, kMaxCount);
  if (buffered_) {
    // Bytes that continue the pending ones and fit are kept; otherwise the pending bytes go
    // first, and a failure to write them fails this call: the save that made them stops here.
    const bool continues = position_ == pendingStart_ + static_cast<int64_t>(pendingLength_);
    if (writeFailed_) return kFailed;
    if (pendingLength_ > 0 && (!continues || pendingLength_ + want > kWriteBufferSize) &&
        !flushWrites())
      return kFailed;
    if (want < kWriteBufferSize && !pending_)
      pending_.reset(new (std::nothrow) uint8_t[kWriteBufferSize]);
    if (want < kWriteBufferSize && pending_) {
      if (pendingLength_ == 0) pendingStart_ = position_;
      std::memcpy(pending_.get() + pendingLength_, src, want);
      pendingLength_ += want;
      position_ += static_cast<int64_t>(want);
      return static_cast<int32_t>(want);
    }
    // A write as large as the buffer, or no memory for one: straight through.
  }
  // Unbuffered writes go straight to the descriptor, so that a failure (a full disk) shows up
  // as a short count at the very call that caused it.
  const int64_t done = writeThrough(src, want);
  if (buffered_ && done != static_cast<int64_t>(want)) writeFailed_ = true;
  if (done < 0) return kFailed;
  position_ += done;
  return static_cast<int32_t>(done);
}

}  // namespace imgkernel
