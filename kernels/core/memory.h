// The kernel's memory services: krnAlloc and krnFree.
#ifndef IMGKERNEL_CORE_MEMORY_H
#define IMGKERNEL_CORE_MEMORY_H

#include <cstdint>

namespace imgkernel {

// A block of `size` bytes, or null when memory runs out. A size of 0 gives a unique non-null
// block: callers take null for "out of memory", so an empty request must not look like one.
void* allocBlock(uint32_t size);
// Frees a block from allocBlock; null is ignored.
void freeBlock(void* block);

}  // namespace imgkernel

#endif
