// The kernel functions of libfaultkernel: count, decide on a planned fault, forward to the
// reference implementation, then track and log the outcome.
#include "core/files.h"
#include "core/memory.h"
#include "core/memory_files.h"
#include "core/palettes.h"
#include "fault/state.h"

#include <algorithm>
#include <new>

using faultkernel::State;
using faultkernel::state;

namespace {

using Lock = imgkernel::ScopedLock;

// A map insertion that fails for want of memory leaves the object untracked (its release will
// then be flagged); the call itself still succeeds, as the reference kernel's would.
template <typename Map, typename Key, typename Value>
void remember(Map& map, const Key& key, const Value& value) {
  try {
    map[key] = value;
  } catch (const std::bad_alloc&) {
  }
}

// Called with the lock held: a handle that krnOpen did not give out, or that was closed.
void checkOpen(State& s, int32_t file) {
  if (s.files.find(file) == s.files.end()) s.errors |= FK_ERROR_UNKNOWN_FILE;
}

// Called with the lock held: false (and flagged) for a non-null palette not made here.
bool knownPalette(State& s, KrnPalette palette) {
  if (palette == nullptr || s.palettes.count(palette) > 0) return true;
  s.errors |= FK_ERROR_UNKNOWN_PALETTE;
  return false;
}

// The injected short transfer: one byte fewer than asked; nothing fewer than 0 bytes exists,
// so a request for 0 bytes fails instead.
template <typename Transfer>
int32_t shortTransfer(uint32_t count, Transfer transfer) {
  return count == 0 ? -1 : transfer(count - 1);
}

template <typename Make>
KrnPalette makePalette(FkFunction function, int64_t argument, Make make) {
  State& s = state();
  bool inject;
  uint64_t generation;
  {
    Lock lock(s.mutex);
    s.count(function);
    inject = ++s.paletteMakerCalls == s.plan.failPaletteAt;
    generation = s.generation;
  }
  const KrnPalette palette = inject ? nullptr : make();
  Lock lock(s.mutex);
  if (palette != nullptr) {
    remember(s.palettes, palette, generation);
    if (generation == s.generation) ++s.outstandingPalettes;
  }
  s.record(function, -1, argument, palette != nullptr ? 1 : 0, inject);
  return palette;
}

}  // namespace

extern "C" {

int32_t krnOpen(const char* fileName, int32_t openFlags, int32_t permission) {
  State& s = state();
  bool inject;
  uint64_t generation;
  {
    Lock lock(s.mutex);
    const uint64_t n = s.count(FK_OPEN);
    inject = s.plan.failEveryOpen || n == s.plan.failOpenAt;
    generation = s.generation;
  }
  const int32_t file = inject ? -1 : imgkernel::fileOpen(fileName, openFlags, permission);
  Lock lock(s.mutex);
  if (file >= 0) {
    remember(s.files, file, generation);
    if (generation == s.generation) ++s.outstandingFiles;
  }
  s.record(FK_OPEN, file, openFlags, file, inject);
  return file;
}

int32_t krnClose(int32_t file) {
  State& s = state();
  {
    // Forgotten before the real close, which is what makes the handle free for reuse.
    Lock lock(s.mutex);
    s.count(FK_CLOSE);
    const auto it = s.files.find(file);
    if (it == s.files.end()) {
      s.errors |= FK_ERROR_UNKNOWN_CLOSE;
    } else {
      if (it->second == s.generation) --s.outstandingFiles;
      s.files.erase(it);
    }
  }
  const int32_t result = imgkernel::fileClose(file);
  Lock lock(s.mutex);
  s.record(FK_CLOSE, file, 0, result, false);
  return result;
}

int32_t krnSeek(int32_t file, uint32_t offset, int32_t origin) {
  State& s = state();
  {
    Lock lock(s.mutex);
    s.count(FK_SEEK);
    checkOpen(s, file);
  }
  const int32_t result = imgkernel::fileSeek(file, offset, origin);
  Lock lock(s.mutex);
  s.record(FK_SEEK, file, offset, result, false);
  return result;
}

int32_t krnRead(int32_t file, void* buffer, uint32_t count) {
  State& s = state();
  bool inject;
  {
    Lock lock(s.mutex);
    inject = s.count(FK_READ) == s.plan.shortReadAt;
    checkOpen(s, file);
  }
  const int32_t result =
      inject
          ? shortTransfer(count, [&](uint32_t n) { return imgkernel::fileRead(file, buffer, n); })
          : imgkernel::fileRead(file, buffer, count);
  Lock lock(s.mutex);
  s.record(FK_READ, file, count, result, inject);
  return result;
}

int32_t krnWrite(int32_t file, const void* buffer, uint32_t count) {
  State& s = state();
  bool inject;
  {
    Lock lock(s.mutex);
    inject = s.count(FK_WRITE) == s.plan.shortWriteAt;
    checkOpen(s, file);
  }
  const int32_t result =
      inject
          ? shortTransfer(count, [&](uint32_t n) { return imgkernel::fileWrite(file, buffer, n); })
          : imgkernel::fileWrite(file, buffer, count);
  Lock lock(s.mutex);
  s.record(FK_WRITE, file, count, result, inject);
  return result;
}

void* krnAlloc(uint32_t size) {
  State& s = state();
  bool inject;
  uint64_t generation;
  {
    // The bytes are reserved at once, so that concurrent calls cannot overrun the budget.
    Lock lock(s.mutex);
    const uint64_t n = s.count(FK_ALLOC);
    const bool overBudget =
        s.plan.memoryBudget >= 0 && s.outstandingBytes + size > s.plan.memoryBudget;
    inject = n == s.plan.failAllocAt || overBudget;
    if (!inject) s.outstandingBytes += size;
    generation = s.generation;
  }
  void* block = inject ? nullptr : imgkernel::allocBlock(size);
  Lock lock(s.mutex);
  const bool counted = generation == s.generation;  // false if a reset came in between
  if (block != nullptr) {
    remember(s.blocks, block, faultkernel::Block{size, generation});
    if (counted) {
      ++s.outstandingBlocks;
      s.peakBytes = std::max(s.peakBytes, s.outstandingBytes);
    }
  } else if (!inject && counted) {
    s.outstandingBytes -= size;
  }
  s.record(FK_ALLOC, -1, size, block != nullptr ? 1 : 0, inject);
  return block;
}

void krnFree(void* block) {
  State& s = state();
  bool release = false;
  {
    // Forgotten before the real free, after which the allocator may hand the address out again.
    Lock lock(s.mutex);
    s.count(FK_FREE);
    int64_t size = -1;
    const auto it = block != nullptr ? s.blocks.find(block) : s.blocks.end();
    if (block == nullptr) {
      s.errors |= FK_ERROR_NULL_FREE;
    } else if (it == s.blocks.end()) {
      s.errors |= FK_ERROR_UNKNOWN_FREE;  // not released: it may not be ours to release
    } else {
      size = it->second.size;
      if (it->second.generation == s.generation) {
        --s.outstandingBlocks;
        s.outstandingBytes -= size;
      }
      s.blocks.erase(it);
      release = true;
    }
    s.record(FK_FREE, -1, size, 0, false);
  }
  if (release) imgkernel::freeBlock(block);
}

KrnPalette krnFixedPalette(int32_t bitsPerPixel) {
  return makePalette(FK_FIXED_PALETTE, bitsPerPixel,
                     [=] { return imgkernel::fixedPalette(bitsPerPixel); });
}

KrnPalette krnGreyPalette(int32_t bitsPerPixel) {
  return makePalette(FK_GREY_PALETTE, bitsPerPixel,
                     [=] { return imgkernel::greyPalette(bitsPerPixel); });
}

KrnPalette krnPaletteFromTable(const uint8_t* table, int32_t count) {
  return makePalette(FK_PALETTE_FROM_TABLE, count,
                     [=] { return imgkernel::paletteFromTable(table, count); });
}

// The extras look a palette up under the lock and read it outside. A palette is immutable, so
// that is safe unless a test frees it at the same time, which would be the test's bug.
int32_t krnPaletteCount(KrnPalette palette) {
  State& s = state();
  bool known;
  {
    Lock lock(s.mutex);
    s.count(FK_PALETTE_COUNT);
    known = knownPalette(s, palette);
  }
  const int32_t result = known ? imgkernel::paletteCount(palette) : -1;
  Lock lock(s.mutex);
  s.record(FK_PALETTE_COUNT, -1, 0, result, false);
  return result;
}

int32_t krnPaletteEntries(KrnPalette palette, uint8_t* table) {
  State& s = state();
  bool known;
  {
    Lock lock(s.mutex);
    s.count(FK_PALETTE_ENTRIES);
    known = knownPalette(s, palette);
  }
  const int32_t result = known ? imgkernel::paletteEntries(palette, table) : -1;
  Lock lock(s.mutex);
  s.record(FK_PALETTE_ENTRIES, -1, 0, result, false);
  return result;
}

void krnPaletteFree(KrnPalette palette) {
  State& s = state();
  bool release = false;
  {
    Lock lock(s.mutex);
    s.count(FK_PALETTE_FREE);
    if (palette != nullptr && knownPalette(s, palette)) {
      const auto it = s.palettes.find(palette);
      if (it->second == s.generation) --s.outstandingPalettes;
      s.palettes.erase(it);
      release = true;
    }
    s.record(FK_PALETTE_FREE, -1, 0, 0, false);
  }
  if (release) imgkernel::freePalette(palette);
}

// Memory files and lengths are the host's business: forwarded as the reference kernel forwards
// them (core/memory_file_calls.cpp), neither counted nor logged. A krnOpen of a memory file is
// counted and can be failed like any other.
}  // extern "C"
