// Memory files: blocks of the host's memory that the host registers under a name, so that
// krnOpen of that name reads them as a file. The bytes are not copied; the host keeps them
// alive and unchanged until it has unregistered the name, which the kernel refuses while any
// handle on it is open. Names start with KRN_MEMFILE_PREFIX, which krnOpen never passes to the
// file system. Besides blocks: a file the host opened, read through its descriptor behind a
// copy of its first bytes, inputs whose bytes the host hands out through functions of its own,
// and outputs that keep what is written to them.
#ifndef IMGKERNEL_CORE_MEMORY_FILES_H
#define IMGKERNEL_CORE_MEMORY_FILES_H

#include "core/kernel_file.h"
#include "xwdfilter/kernel_extras.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace imgkernel {

// True when `name` lies in the memory files' name space.
bool isMemoryFileName(const char* name);

// The results are those of krnMemFileRegister, krnMemFileAdd, krnMemFileAddDescriptor,
// krnMemFileAddSource, krnMemFileAddOutput, krnMemFileOutput and krnMemFileUnregister
// (KRN_MEMFILE_*).
int32_t registerMemoryFile(const char* name, const void* data, uint64_t size);
int32_t addMemoryFile(const void* data, uint64_t size, char* name);
int32_t addDescriptorFile(int32_t fd, const void* head, uint64_t headSize, char* name);
int32_t addSourceFile(const KrnMemFileSource* source, char* name);
int32_t addOutputFile(char* name);
int32_t outputBytes(const char* name, const void** data, uint64_t* size);
int32_t unregisterMemoryFile(const char* name);

// A new open file on the registered name, or null when none has that name, when it is opened
// the wrong way (inputs for reading, outputs for writing) or memory runs out. The name counts
// as open until the file is closed or destroyed.
std::shared_ptr<KernelFile> openMemoryFile(const char* name, bool forWriting);

}  // namespace imgkernel

#endif
