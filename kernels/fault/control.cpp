// The fk* control functions of libfaultkernel (see faultkernel.h).
#include "fault/state.h"

using faultkernel::State;
using faultkernel::state;

namespace {

using Lock = imgkernel::ScopedLock;

// Runs f on the state under the lock and returns its result.
template <typename F>
auto locked(F f) {
  State& s = state();
  // Held until the result has been built. The plain auto return type makes that result a copy, so
  // no caller keeps a reference into the state.
  Lock lock(s.mutex);
  return f(s);
}

}  // namespace

extern "C" {

void fkReset(void) {
  locked([](State& s) { s.reset(); });
}

void fkFailAllocAt(uint64_t n) {
  locked([=](State& s) { s.plan.failAllocAt = n; });
}

void fkSetMemoryBudget(int64_t bytes) {
  // Negative values all become -1, meaning no limit, while 0 refuses every non-empty block. With a
  // budget of 100 and 60 bytes outstanding, a request for 40 succeeds and one for 41 fails.
  locked([=](State& s) { s.plan.memoryBudget = bytes < 0 ? -1 : bytes; });
}

void fkShortReadAt(uint64_t n) {
  // The chosen read is forwarded with one byte fewer, 511 for 512; a request for 0 bytes returns
  // -1 instead.
  locked([=](State& s) { s.plan.shortReadAt = n; });
}

void fkShortWriteAt(uint64_t n) {
  locked([=](State& s) { s.plan.shortWriteAt = n; });
}

void fkFailOpenAt(uint64_t n) {
  locked([=](State& s) { s.plan.failOpenAt = n; });
}

void fkFailEveryOpen(int32_t on) {
  locked([=](State& s) { s.plan.failEveryOpen = on != 0; });
}

void fkFailPaletteAt(uint64_t n) {
  // The three palette makers share one counter, so n = 2 fails the second maker call, whichever
  // function it is.
  locked([=](State& s) { s.plan.failPaletteAt = n; });
}

uint64_t fkCallCount(int32_t function) {
  if (function < 0 || function >= FK_FUNCTION_COUNT) return 0;
  return locked([=](State& s) { return s.calls[function]; });
}

int64_t fkOutstandingBlocks(void) {
  return locked([](State& s) { return s.outstandingBlocks; });
}

int64_t fkOutstandingBytes(void) {
  // krnAlloc reserves its bytes before the block exists, so this can briefly run ahead of the
  // blocks counted.
  return locked([](State& s) { return s.outstandingBytes; });
}

int64_t fkPeakBytes(void) {
  return locked([](State& s) { return s.peakBytes; });
}

int64_t fkOutstandingFiles(void) {
  return locked([](State& s) { return s.outstandingFiles; });
}

int64_t fkOutstandingPalettes(void) {
  return locked([](State& s) { return s.outstandingPalettes; });
}

uint32_t fkErrors(void) {
  return locked([](State& s) { return s.errors; });
}

void fkSetLogCapacity(uint32_t entries) {
  locked([=](State& s) {
    // Existing entries are discarded, so set the capacity before the calls to be logged.
    s.log.clear();
    s.log.shrink_to_fit();
    s.logDropped = 0;
    s.logCapacity = entries;
  });
}

uint32_t fkLogCount(void) {
  return locked([](State& s) { return static_cast<uint32_t>(s.log.size()); });
}

uint64_t fkLogDropped(void) {
  return locked([](State& s) { return s.logDropped; });
}

int32_t fkLogEntry(uint32_t index, FkLogEntry* entry) {
  return locked([=](State& s) {
    // An index equal to the log's size returns 0 and leaves the entry untouched. Copying under the
    // lock keeps a concurrent call from changing the log meanwhile.
    if (entry == nullptr || index >= s.log.size()) return 0;
    *entry = s.log[index];
    return 1;
  });
}

void fkLogMark(int64_t value) {
  locked([=](State& s) {
    s.count(FK_MARK);
    s.record(FK_MARK, -1, value, 0, false);
  });
}

const char* fkFunctionName(int32_t function) {
  // Indexed by function number, so the names must stay in the order of those values; a missing
  // name would leave a null pointer at the end.
  static const char* const kNames[FK_FUNCTION_COUNT] = {
      "krnOpen",         "krnClose",          "krnSeek",          "krnRead",
      "krnWrite",        "krnAlloc",          "krnFree",          "krnFixedPalette",
      "krnGreyPalette",  "krnPaletteFromTable", "krnPaletteCount", "krnPaletteEntries",
      "krnPaletteFree",  "mark",
  };
  return function >= 0 && function < FK_FUNCTION_COUNT ? kNames[function] : "?";
}

}  // extern "C"
