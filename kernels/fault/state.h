// The fault kernel's global state: call counters, the fault plan, what is outstanding, and the
// call log. The exported functions take the lock, consult or update the state, and forward to
// the reference implementation without holding it.
#ifndef FAULTKERNEL_STATE_H
#define FAULTKERNEL_STATE_H

#include "core/lock.h"
#include "faultkernel.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace faultkernel {

constexpr uint32_t kDefaultLogCapacity = 65536;

struct Plan {
  uint64_t failAllocAt = 0;
  uint64_t shortReadAt = 0;
  uint64_t shortWriteAt = 0;
  uint64_t failOpenAt = 0;
  bool failEveryOpen = false;
  uint64_t failPaletteAt = 0;
  int64_t memoryBudget = -1;  // negative: none
};

// Objects are remembered with the generation (number of resets) they were made in, so that
// after a reset they can still be released normally without counting as outstanding.
struct Block {
  uint32_t size;
  uint64_t generation;
};

struct State {
  imgkernel::Mutex mutex;
  uint64_t generation = 0;

  uint64_t calls[FK_FUNCTION_COUNT] = {};
  uint64_t paletteMakerCalls = 0;  // the three makers together, for failPaletteAt
  Plan plan;
  uint32_t errors = 0;

  std::unordered_map<void*, Block> blocks;
  int64_t outstandingBlocks = 0;
  int64_t outstandingBytes = 0;  // includes bytes reserved by a krnAlloc in progress
  int64_t peakBytes = 0;

  std::unordered_map<int32_t, uint64_t> files;  // handle -> generation
  int64_t outstandingFiles = 0;

  std::unordered_map<void*, uint64_t> palettes;  // palette -> generation
  int64_t outstandingPalettes = 0;

  std::vector<FkLogEntry> log;
  uint32_t logCapacity = kDefaultLogCapacity;
  uint64_t logDropped = 0;

  // The rest are called with the mutex held.
  uint64_t count(FkFunction function) { return ++calls[function]; }
  void record(FkFunction function, int32_t file, int64_t argument, int64_t result,
              bool injected);
  void reset();
};

// The one state of the process. Never destroyed, so that calls made while the process exits
// still find it.
State& state();

}  // namespace faultkernel

#endif
