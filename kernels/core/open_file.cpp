#include "core/open_file.h"

#include "core/platform_file.h"

#include <algorithm>
#include <climits>

namespace imgkernel {

namespace {

constexpr int32_t kFailed = -1;
constexpr int64_t kUnknownPosition = -1;
// Byte counts are returned as int32_t, so one call moves at most this many bytes.
constexpr size_t kMaxCount = INT32_MAX;

}  // namespace

OpenFile::~OpenFile() {
  if (fd_ >= 0) platform::closeFile(fd_);
}

int32_t OpenFile::close() {
  ScopedLock lock(mutex_);
  if (fd_ < 0) return kFailed;
  const int result = platform::closeFile(fd_);
  fd_ = -1;
  return result == 0 ? 0 : kFailed;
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
  return fd_ < 0 ? kFailed : platform::regularFileSize(fd_);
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
  auto* dst = static_cast<uint8_t*>(buffer);
  const size_t want = std::min<size_t>(count, kMaxCount);
  size_t done = 0;
  bool failed = false;
  while (done < want) {
    const size_t cached = cache_.copyOut(position_, dst + done, want - done);
    if (cached > 0) {
      done += cached;
      position_ += static_cast<int64_t>(cached);
      continue;
    }
    const size_t remaining = want - done;
    ReadCache::Refill refill;
    if (remaining < ReadCache::kDirectReadSize) refill = cache_.prepareRefill(position_, remaining);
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
  // Bytes already delivered are reported even when a later system call failed.
  if (done == 0 && failed) return kFailed;
  return static_cast<int32_t>(done);
}

int32_t OpenFile::write(const void* buffer, uint32_t count) {
  ScopedLock lock(mutex_);
  if (fd_ < 0 || (buffer == nullptr && count > 0)) return kFailed;
  if (count == 0) return 0;
  // Writes go straight to the descriptor, so that a failure (a full disk) shows up as a short
  // count at the very call that caused it rather than at a later flush nobody examines.
  cache_.invalidate();  // the written bytes may lie in a window
  if (!placeDescriptor()) return kFailed;
  const auto* src = static_cast<const uint8_t*>(buffer);
  const size_t want = std::min<size_t>(count, kMaxCount);
  size_t done = 0;
  while (done < want) {
    const int64_t n = platform::writeFile(fd_, src + done, want - done);
    if (n <= 0) {
      descriptorPosition_ = kUnknownPosition;
      if (done == 0) return kFailed;
      break;
    }
    done += static_cast<size_t>(n);
    descriptorPosition_ += n;
  }
  position_ += static_cast<int64_t>(done);
  return static_cast<int32_t>(done);
}

}  // namespace imgkernel
