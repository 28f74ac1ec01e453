// An in-memory imaging kernel for the fuzz targets: the ten krn* functions of
// xwdfilter/kernel.h over one input buffer (the only file that can be opened for reading) and
// one output file whose bytes are kept in memory. It has a memory budget far below the
// fuzzer's RSS limit, so that a huge size claimed by a file fails through krnAlloc returning
// null, one-shot fault plans, and it tracks every block, file and palette. Any misuse by the
// module (an unknown handle or block, a null free, wrong open values, a read or write whose
// buffer is smaller than its count) aborts the process, which libFuzzer reports as a finding.
//
// Single-threaded, like a libFuzzer process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "xwdfilter/kernel.h"

namespace memk {

constexpr const char* INPUT_NAME = "fuzz-input.xwd";
constexpr const char* OUTPUT_NAME = "fuzz-output.xwd";
constexpr uint64_t DEFAULT_BUDGET = uint64_t{64} << 20;

// One-shot faults; N counts the calls of that kind since the last reset, from 1 (0: none).
struct Faults {
    uint64_t failAllocAt = 0;    // the Nth krnAlloc returns null
    uint64_t shortReadAt = 0;    // the Nth krnRead delivers count - 1 bytes
    uint64_t shortWriteAt = 0;   // the Nth krnWrite takes count - 1 bytes
    uint64_t failPaletteAt = 0;  // the Nth palette maker call (any of the three) returns null
    uint64_t failOpenAt = 0;     // the Nth krnOpen returns -1
};

struct Counts {
    uint64_t opens = 0, reads = 0, writes = 0, allocs = 0, palettes = 0;
    uint64_t injected = 0;  // faults carried out
    uint64_t peakBytes = 0;
};

// Forgets everything (outstanding blocks, files and palettes must be gone already: abort
// otherwise) and serves `data` as the input file.
void reset(const uint8_t* data, size_t size, uint64_t budget = DEFAULT_BUDGET);
void setFaults(const Faults& faults);
void setBudget(uint64_t budget);
const Counts& counts();
const uint8_t* inputData();
size_t inputSize();

size_t outstandingBlocks();
size_t outstandingFiles();
size_t outstandingPalettes();

// Host side of palettes.
bool isLivePalette(KrnPalette palette);
int32_t paletteEntries(KrnPalette palette, uint8_t table[256 * 4]);  // -1 for none
void freePalette(KrnPalette palette);

// The bytes written to the output file so far.
const std::vector<uint8_t>& output();

// A host buffer that krnWrite may take bytes from: a write that starts inside it must end
// inside it. Writes that start inside it are counted.
void watchHostBuffer(const uint8_t* start, size_t size);
uint64_t writesFromHostBuffer();

[[noreturn]] void fail(const char* what);

}  // namespace memk
