// POSIX and Windows run-time versions of the file calls. The open values that hosts pass are
// the Windows run-time's own bit values, so Windows hands them to _open unchanged while POSIX
// translates the two accepted combinations.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64  // 32-bit offsets would cap files at 2 GiB on 32-bit Linux
#endif

#include "core/platform_file.h"

#include "xwdfilter/kernel.h"

#include <cerrno>
#include <climits>
#include <cstdio>  // SEEK_SET
#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace imgkernel::platform {

namespace {

// The run-time's read and write take an int-sized count on Windows; a count above this is
// split by the callers' loops anyway.
constexpr size_t kMaxTransfer = INT_MAX;

size_t clampCount(size_t count) { return count < kMaxTransfer ? count : kMaxTransfer; }

}  // namespace

#ifdef _WIN32

int openFile(const char* name, int32_t openFlags, int32_t permission) {
  return _open(name, openFlags, permission);
}

int closeFile(int fd) { return _close(fd); }

int64_t seekFile(int fd, int64_t pos) { return _lseeki64(fd, pos, SEEK_SET); }

int64_t readFile(int fd, void* buffer, size_t count) {
  return _read(fd, buffer, static_cast<unsigned>(clampCount(count)));
}

int64_t writeFile(int fd, const void* buffer, size_t count) {
  return _write(fd, buffer, static_cast<unsigned>(clampCount(count)));
}

int64_t readFileAt(int fd, int64_t pos, void* buffer, size_t count) {
  if (seekFile(fd, pos) < 0) return -1;
  return readFile(fd, buffer, count);
}

int64_t regularFileSize(int fd) {
  struct _stati64 st;
  if (_fstati64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
  return static_cast<int64_t>(st.st_size);
}

#else

int openFile(const char* name, int32_t openFlags, int32_t permission) {
  // O_CLOEXEC: a host that starts programs must not leak the module's files into them.
  if (openFlags == KRN_OPEN_READ_FLAGS && permission == KRN_OPEN_READ_PERMISSION)
    return ::open(name, O_RDONLY | O_CLOEXEC);
  if (openFlags == KRN_OPEN_WRITE_FLAGS && permission == KRN_OPEN_WRITE_PERMISSION) {
    // Truncated only when it holds bytes: ext4 flushes a file at its close once it has been
    // truncated to nothing, even an empty one (as a host's fresh temporary file is), and that
    // flush of a large image costs more than writing it.
    const int fd = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat st;
    // As with O_TRUNC, what is not a regular file is left as it is.
    if (::fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size == 0)) return fd;
    if (::ftruncate(fd, 0) == 0) return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  errno = EINVAL;
  return -1;
}

int closeFile(int fd) { return ::close(fd); }

int64_t seekFile(int fd, int64_t pos) {
  const off_t result = ::lseek(fd, static_cast<off_t>(pos), SEEK_SET);
  return result < 0 ? -1 : static_cast<int64_t>(result);
}

int64_t readFile(int fd, void* buffer, size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, clampCount(count));
    if (n >= 0 || errno != EINTR) return n;
  }
}

int64_t readFileAt(int fd, int64_t pos, void* buffer, size_t count) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, clampCount(count), static_cast<off_t>(pos));
    if (n >= 0 || errno != EINTR) return n;
  }
}

int64_t writeFile(int fd, const void* buffer, size_t count) {
  for (;;) {
    const ssize_t n = ::write(fd, buffer, clampCount(count));
    if (n >= 0 || errno != EINTR) return n;
  }
}

int64_t regularFileSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

#endif

}  // namespace imgkernel::platform
