// libimgkernel: the C functions of kernel.h and kernel_extras.h, each handing over to the
// shared implementation in imgkernel_core.
#include "core/files.h"
#include "core/memory.h"
#include "core/memory_files.h"
#include "core/palettes.h"
#include "xwdfilter/kernel.h"
#include "xwdfilter/kernel_extras.h"

extern "C" {

// Passes the name on unchecked; loadFile turns a null name away before calling this.
int32_t krnOpen(const char* fileName, int32_t openFlags, int32_t permission) {
  return imgkernel::fileOpen(fileName, openFlags, permission);
}

int32_t krnClose(int32_t file) { return imgkernel::fileClose(file); }

// The offset is unsigned and 32 bits wide, which is why checkFirstRowInFile compares its 64-bit
// sum with 0xFFFFFFFF before narrowing it for a seek.
int32_t krnSeek(int32_t file, uint32_t offset, int32_t origin) {
  return imgkernel::fileSeek(file, offset, origin);
}

// The count is unsigned but the result signed, so a count above 0x7FFFFFFF could not come back as
// a positive number.
int32_t krnRead(int32_t file, void* buffer, uint32_t count) {
  return imgkernel::fileRead(file, buffer, count);
}

int32_t krnWrite(int32_t file, const void* buffer, uint32_t count) {
  return imgkernel::fileWrite(file, buffer, count);
}

void* krnAlloc(uint32_t size) { return imgkernel::allocBlock(size); }

void krnFree(void* block) { imgkernel::freeBlock(block); }

KrnPalette krnFixedPalette(int32_t bitsPerPixel) { return imgkernel::fixedPalette(bitsPerPixel); }

KrnPalette krnGreyPalette(int32_t bitsPerPixel) { return imgkernel::greyPalette(bitsPerPixel); }

// count is in entries, not bytes: makePalette passes 2 for its white and black table, which fills
// 8 bytes.
KrnPalette krnPaletteFromTable(const uint8_t* table, int32_t count) {
  return imgkernel::paletteFromTable(table, count);
}

int32_t krnPaletteCount(KrnPalette palette) { return imgkernel::paletteCount(palette); }

// No table size is passed, so the caller must provide enough room beforehand.
int32_t krnPaletteEntries(KrnPalette palette, uint8_t* table) {
  return imgkernel::paletteEntries(palette, table);
}

void krnPaletteFree(KrnPalette palette) { imgkernel::freePalette(palette); }

// The memory-file functions and krnFileLength: core/memory_file_calls.cpp, shared with the
// fault kernel.

int32_t krnWriteBufferBegin(void) { return imgkernel::fileWriteBufferBegin(); }

int32_t krnWriteBufferEnd(void) { return imgkernel::fileWriteBufferEnd(); }

}  // extern "C"
