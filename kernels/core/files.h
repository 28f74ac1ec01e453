// The kernel's file services: krnOpen, krnClose, krnSeek, krnRead and krnWrite, with the same
// arguments and results.
#ifndef IMGKERNEL_CORE_FILES_H
#define IMGKERNEL_CORE_FILES_H

#include <cstdint>

namespace imgkernel {

// Accepts exactly two combinations of open values: KRN_OPEN_READ_FLAGS with
// KRN_OPEN_READ_PERMISSION opens an existing file read-only; KRN_OPEN_WRITE_FLAGS with
// KRN_OPEN_WRITE_PERMISSION creates or truncates a file for reading and writing (mode 0644
// less the umask on POSIX). Names that start with KRN_MEMFILE_PREFIX open a registered memory
// file instead: an input for reading only, an output for writing only. Returns the lowest
// free handle (0, 1, ...), or -1.
int32_t fileOpen(const char* name, int32_t openFlags, int32_t permission);
// 0, or -1 for a handle that is not open or, for a buffered file, when its last bytes could
// not be written.
int32_t fileClose(int32_t file);
// krnWriteBufferBegin and krnWriteBufferEnd (kernel_extras.h).
int32_t fileWriteBufferBegin();
int32_t fileWriteBufferEnd();
// Origin 0 only. Returns the new position; -1 for a bad handle or origin, and for a position
// beyond INT32_MAX (which is still taken).
int32_t fileSeek(int32_t file, uint32_t offset, int32_t origin);
// Bytes moved (fewer than count at the end of the file), or -1 on error or for a bad handle.
int32_t fileRead(int32_t file, void* buffer, uint32_t count);
int32_t fileWrite(int32_t file, const void* buffer, uint32_t count);
// Bytes in the open file (a memory file's size, a regular file's size now), or -1 for a handle
// not open and for files without a length (pipes, terminals, devices).
int64_t fileLength(int32_t file);

}  // namespace imgkernel

#endif
