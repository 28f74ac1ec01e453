/*
 * Passes block requests to malloc and free.
 */
#include "core/memory.h"

#include <cstdlib>

namespace imgkernel {

// malloc(0) may return null.
void* allocBlock(uint32_t size) { return std::malloc(size > 0 ? size : 1); }

void freeBlock(void* block) { std::free(block); }

}  // namespace imgkernel
