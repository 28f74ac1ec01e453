// Reading through stdio, as every stream and file of the host is read: opened close-on-exec,
// and reads and opens that a signal interrupts made again (a program's handlers without
// SA_RESTART, as Python's are, would otherwise turn them into failures).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace xwdhost {

// `path` opened for reading in binary, not inherited by programs this process starts, and
// opened again when a signal interrupts the open (a FIFO's open waits for its writer). Null,
// with errno, when it cannot be opened.
std::FILE* openForReading(const std::string& path);
// Reads until `size` bytes are at `to`, the stream ends or a read fails (std::ferror tells);
// a read that a signal interrupts is made again. The count read.
size_t readFully(std::FILE* in, uint8_t* to, size_t size);

}  // namespace xwdhost
