// Memory files: blocks of the host's memory that the host registers under a name, so that
// krnOpen of that name reads them as a file. The bytes are not copied; the host keeps them
// alive and unchanged until it has unregistered the name, which the kernel refuses while any
// handle on it is open. Names start with KRN_MEMFILE_PREFIX, which krnOpen never passes to the
// file system.
#ifndef IMGKERNEL_CORE_MEMORY_FILES_H
#define IMGKERNEL_CORE_MEMORY_FILES_H

#include "core/kernel_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace imgkernel {

// True when `name` lies in the memory files' name space.
bool isMemoryFileName(const char* name);

// The results are those of krnMemFileRegister and krnMemFileUnregister (KRN_MEMFILE_*).
int32_t registerMemoryFile(const char* name, const void* data, uint64_t size);
int32_t unregisterMemoryFile(const char* name);

// A new open file on the registered block, or null when no block has that name (or memory
// runs out). The block counts as open until the file is closed or destroyed.
std::shared_ptr<KernelFile> openMemoryFile(const char* name);

}  // namespace imgkernel

#endif
