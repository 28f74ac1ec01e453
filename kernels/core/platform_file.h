// The few operating-system calls the kernel's file layer needs, behind one small interface so
// that files.cpp and read_cache.cpp contain no platform conditionals.
#ifndef IMGKERNEL_CORE_PLATFORM_FILE_H
#define IMGKERNEL_CORE_PLATFORM_FILE_H

#include <cstddef>
#include <cstdint>

namespace imgkernel::platform {

// Opens a file with one of the two accepted combinations of open values (the caller has
// already checked them). Returns a descriptor, or -1.
int openFile(const char* name, int32_t openFlags, int32_t permission);
int closeFile(int fd);
// Moves the descriptor's position to pos (from the start). Returns pos, or -1.
int64_t seekFile(int fd, int64_t pos);
// One read or write of at most count bytes, retried on interruption. Returns the bytes
// transferred (0 at end of file for a read), or -1 on error.
int64_t readFile(int fd, void* buffer, size_t count);
// One read of at most count bytes at pos, leaving the descriptor's position as it was where the
// system can (POSIX pread; on Windows the position moves). Returns as readFile.
int64_t readFileAt(int fd, int64_t pos, void* buffer, size_t count);
int64_t writeFile(int fd, const void* buffer, size_t count);
// The size of the open file when it is a regular file, else -1 (pipes, terminals, devices).
int64_t regularFileSize(int fd);

}  // namespace imgkernel::platform

#endif
