/*
 * Keeps the process-wide state behind one accessor, appends to a bounded call log and restores the
 * defaults; record and reset take no lock themselves.
 */
#include "fault/state.h"

#include <new>

namespace faultkernel {

State& state() {
  static State* instance = new State;
  return *instance;
}

void State::record(FkFunction function, int32_t file, int64_t argument, int64_t result,
                   bool injected) {
  if (log.size() >= logCapacity) {
    ++logDropped;
    return;
  }
  FkLogEntry entry{};
  entry.function = function;
  entry.file = file;
  entry.argument = argument;
  entry.result = result;
  entry.injected = injected ? 1 : 0;
  try {
    log.push_back(entry);
  } catch (const std::bad_alloc&) {
    // When the log cannot grow, the entry counts as dropped and the exception stops here, so
    // running out of memory never disturbs the call being logged.
    ++logDropped;
  }
}

void State::reset() {
  ++generation;  // what is still outstanding stays known, but no longer counts
  for (uint64_t& c : calls) c = 0;
  paletteMakerCalls = 0;
  plan = Plan{};
  errors = 0;
  outstandingBlocks = outstandingBytes = peakBytes = 0;
  outstandingFiles = 0;
  outstandingPalettes = 0;
  log.clear();
  // clear alone would keep the storage of a long log.
  log.shrink_to_fit();
  logCapacity = kDefaultLogCapacity;
  logDropped = 0;
}

}  // namespace faultkernel
