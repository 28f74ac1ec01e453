// The kernel functions that both kernels hand over to the shared implementation as they are:
// memory files and file lengths (the fault kernel neither counts nor fails them). Compiled into
// each kernel library, which exports them.
#include "core/files.h"
#include "core/memory_files.h"
#include "xwdfilter/kernel.h"
#include "xwdfilter/kernel_extras.h"

extern "C" {

int32_t krnMemFileRegister(const char* name, const void* data, uint64_t size) {
  return imgkernel::registerMemoryFile(name, data, size);
}

int32_t krnMemFileAdd(const void* data, uint64_t size, char* name) {
  return imgkernel::addMemoryFile(data, size, name);
}

int32_t krnMemFileAddDescriptor(int32_t fd, const void* head, uint64_t headSize, char* name) {
  return imgkernel::addDescriptorFile(fd, head, headSize, name);
}

int32_t krnMemFileAddSource(const KrnMemFileSource* source, char* name) {
  return imgkernel::addSourceFile(source, name);
}

int32_t krnMemFileAddOutput(char* name) { return imgkernel::addOutputFile(name); }

int32_t krnMemFileOutput(const char* name, const void** data, uint64_t* size) {
  return imgkernel::outputBytes(name, data, size);
}

int32_t krnMemFileUnregister(const char* name) { return imgkernel::unregisterMemoryFile(name); }

int64_t krnFileLength(int32_t file) { return imgkernel::fileLength(file); }

}  // extern "C"
