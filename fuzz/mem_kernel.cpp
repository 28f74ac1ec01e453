/*
 * Serves the module's krn* calls from memory, with one State behind both the C functions and the
 * host-side helpers. A run starts with reset, which clears counters, faults and output; setFaults
 * and setBudget come after it. Calls that can be made to fail pass through hit, which counts them
 * and decides whether the planned fault falls on this one. Files, blocks and palettes are recorded
 * when made and removed when released, so that the outstanding counts show leaks and a wrong
 * handle or pointer ends in fail.
 */
#include "mem_kernel.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define MEMK_ASAN 1
#endif
#endif

namespace memk {

namespace {

constexpr int32_t HANDLE_BASE = 3;  // handles are small, non-zero and not 0..2
// Slots map to handles 3 to 10, and a closed slot's handle is given out again by a later krnOpen.
constexpr size_t MAX_FILES = 8;
constexpr size_t MAX_OUTPUT = size_t{64} << 20;
// A read or write buffer is checked for this many bytes from its start at most.
constexpr size_t CHECK_SPAN = size_t{64} << 20 | 1;

struct File {
    bool open = false;
    bool write = false;
    uint64_t position = 0;
};

struct Palette {
    int32_t count = 0;
    uint8_t entries[256 * 4] = {};
};

// input and watchStart are borrowed, so their owners must keep those buffers alive while the
// module runs.
struct State {
    const uint8_t* input = nullptr;
    size_t inputSize = 0;
    uint64_t budget = DEFAULT_BUDGET;
    uint64_t outstandingBytes = 0;
    Faults faults;
    Counts counts;
    File files[MAX_FILES];
    std::unordered_map<void*, size_t> blocks;
    std::unordered_set<Palette*> palettes;
    std::vector<uint8_t> output;
    const uint8_t* watchStart = nullptr;
    size_t watchSize = 0;
    uint64_t watchedWrites = 0;
};

State& state() {
    static State* s = new State;  // never destroyed: no exit-time ordering questions
    return *s;
}

// Counts the call even when no fault is planned. Comparing for equality makes a fault fire once:
// with planned 3, the third call fails and the fourth works again.
bool hit(uint64_t& counter, uint64_t planned) {
    ++counter;
    if (planned != 0 && counter == planned) {
        ++state().counts.injected;
        return true;
    }
    return false;
}

File& fileOf(int32_t handle, const char* operation) {
    // Widened to 64 bits first, as subtracting the base from a handle near INT32_MIN would
    // overflow an int32_t.
    const int64_t index = int64_t{handle} - HANDLE_BASE;
    if (index < 0 || index >= static_cast<int64_t>(MAX_FILES) || !state().files[index].open) {
        std::fprintf(stderr, "memk: %s on handle %d, which is not open\n", operation, handle);
        fail("unknown file handle");
    }
    return state().files[index];
}

// The module hands the kernel a buffer and a count: the buffer must hold the whole count,
// whatever the file delivers.
void checkBuffer(const void* buffer, uint32_t count, const char* operation) {
    if (count == 0) return;
    if (buffer == nullptr) fail("null buffer with a non-zero count");
#ifdef MEMK_ASAN
    // The cap is one byte more than the default budget of 64 MiB, so for a larger count the check
    // still reaches the byte after a block that uses that whole budget.
    const size_t span = count < CHECK_SPAN ? count : CHECK_SPAN;
    if (const void* bad = __asan_region_is_poisoned(const_cast<void*>(buffer), span)) {
        std::fprintf(
            stderr, "memk: %s of %u bytes into a buffer that ends after %zu bytes\n", operation,
            count,
            static_cast<size_t>(static_cast<const char*>(bad) - static_cast<const char*>(buffer)));
        fail("kernel buffer smaller than its count");
    }
#else
    (void)operation;
#endif
}

}  // namespace

void fail(const char* what) {
    std::fprintf(stderr, "memk: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// The leak checks come first, because clearing the records with something outstanding would hide
// it. The input is not copied and must outlive the run.
void reset(const uint8_t* data, size_t size, uint64_t budget) {
    State& s = state();
    if (!s.blocks.empty()) fail("reset with kernel blocks outstanding");
    if (!s.palettes.empty()) fail("reset with palettes outstanding");
    for (const File& f : s.files)
        if (f.open) fail("reset with a file open");
    s.input = data;
    s.inputSize = size;
    s.budget = budget;
    s.outstandingBytes = 0;
    s.faults = Faults{};
    s.counts = Counts{};
    s.output.clear();
    s.watchStart = nullptr;
    s.watchSize = 0;
    s.watchedWrites = 0;
}

// Leaves the counters alone, so N includes calls already made since reset: after two reads, a
// shortReadAt of 2 no longer fires.
void setFaults(const Faults& faults) { state().faults = faults; }
// Blocks already handed out stay valid and count against the new budget.
void setBudget(uint64_t budget) { state().budget = budget; }
const Counts& counts() { return state().counts; }
const uint8_t* inputData() { return state().input; }
size_t inputSize() { return state().inputSize; }

size_t outstandingBlocks() { return state().blocks.size(); }
size_t outstandingPalettes() { return state().palettes.size(); }
size_t outstandingFiles() {
    size_t n = 0;
    for (const File& f : state().files) n += f.open ? 1 : 0;
    return n;
}

bool isLivePalette(KrnPalette palette) {
    return state().palettes.count(static_cast<Palette*>(palette)) != 0;
}

// Writes only count * 4 bytes, so with 16 entries the table's bytes from 64 on keep what they
// held.
int32_t paletteEntries(KrnPalette palette, uint8_t table[256 * 4]) {
    if (palette == nullptr) return -1;
    if (!isLivePalette(palette)) fail("host read a palette that does not exist");
    const auto* p = static_cast<const Palette*>(palette);
    std::memcpy(table, p->entries, static_cast<size_t>(p->count) * 4);
    return p->count;
}

void freePalette(KrnPalette palette) {
    if (palette == nullptr) return;
    auto* p = static_cast<Palette*>(palette);
    // Erasing by address before the delete catches a second free without touching the freed
    // memory. Null is accepted here, unlike in krnFree.
    if (state().palettes.erase(p) == 0) fail("host freed a palette that does not exist");
    delete p;
}

const std::vector<uint8_t>& output() { return state().output; }

// A null start turns the watch off.
void watchHostBuffer(const uint8_t* start, size_t size) {
    state().watchStart = start;
    state().watchSize = size;
}

uint64_t writesFromHostBuffer() { return state().watchedWrites; }

namespace {

// Needs a count of 0 to 256, which its callers see to; more would overrun entries. Without a table
// it makes a grey ramp whose fourth bytes stay 0: with 16 entries, entry 1 is 255 / 15 = 17. A
// count of 1 is handled apart to avoid dividing by zero.
KrnPalette makePalette(int32_t count, const uint8_t* table) {
    State& s = state();
    if (hit(s.counts.palettes, s.faults.failPaletteAt)) return nullptr;
    auto* p = new Palette;
    p->count = count;
    if (table != nullptr) {
        std::memcpy(p->entries, table, static_cast<size_t>(count) * 4);
    } else {
        for (int32_t i = 0; i < count; ++i)
            for (int k = 0; k < 3; ++k)
                p->entries[4 * i + k] = static_cast<uint8_t>(count > 1 ? i * 255 / (count - 1) : 0);
    }
    s.palettes.insert(p);
    return p;
}

// 4 bits give 16 entries; 8 or more give 256, the most a Palette holds. Callers pass at least 1.
int32_t entriesFor(int32_t bits) { return bits >= 8 ? 256 : 1 << bits; }

}  // namespace

}  // namespace memk

using memk::fail;

extern "C" {

int32_t krnOpen(const char* fileName, int32_t openFlags, int32_t permission) {
    memk::State& s = memk::state();
    if (fileName == nullptr) fail("krnOpen without a name");
    const bool read = std::strcmp(fileName, memk::INPUT_NAME) == 0;
    const bool write = std::strcmp(fileName, memk::OUTPUT_NAME) == 0;
    if (!read && !write) fail("krnOpen of a name that the host never gave");
    if (read && (openFlags != KRN_OPEN_READ_FLAGS || permission != KRN_OPEN_READ_PERMISSION))
        fail("krnOpen for reading with other open values");
    if (write && (openFlags != KRN_OPEN_WRITE_FLAGS || permission != KRN_OPEN_WRITE_PERMISSION))
        fail("krnOpen for writing with other open values");
    // Placed before a slot is taken, so a failed open leaves no file outstanding.
    if (memk::hit(s.counts.opens, s.faults.failOpenAt)) return -1;
    for (size_t i = 0; i < memk::MAX_FILES; ++i) {
        memk::File& f = s.files[i];
        if (f.open) continue;
        f.open = true;
        f.write = write;
        f.position = 0;
        if (write) s.output.clear();  // created or cut to length 0
        return static_cast<int32_t>(i) + memk::HANDLE_BASE;
    }
    fail("more files open at once than the module ever needs");
}

int32_t krnClose(int32_t file) {
    // Closing a handle twice aborts inside fileOf, since the slot is no longer open.
    memk::fileOf(file, "krnClose").open = false;
    return 0;
}

int32_t krnSeek(int32_t file, uint32_t offset, int32_t origin) {
    memk::File& f = memk::fileOf(file, "krnSeek");
    if (origin != 0) fail("krnSeek with an origin other than the start");
    // The whole unsigned offset is taken even when the result cannot express it: 0x80000000 moves
    // the position there and returns -1. A position past the end is allowed, and a read from it
    // delivers 0 bytes.
    f.position = offset;
    return offset <= static_cast<uint32_t>(INT32_MAX) ? static_cast<int32_t>(offset) : -1;
}

int32_t krnRead(int32_t file, void* buffer, uint32_t count) {
    memk::State& s = memk::state();
    memk::File& f = memk::fileOf(file, "krnRead");
    if (f.write) fail("krnRead on the output file");
    // Checks the whole count before the file's end shortens it, so a buffer that is too small is
    // caught even on a tiny input.
    memk::checkBuffer(buffer, count, "krnRead");
    const bool shortRead = memk::hit(s.counts.reads, s.faults.shortReadAt);
    // One byte less than 0 cannot be delivered, and count - 1u would wrap, so the fault becomes an
    // error result.
    if (shortRead && count == 0) return -1;
    uint64_t want = count > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : count;
    if (shortRead) want = count - 1u;
    // The comparison keeps the subtraction from wrapping when the position lies past the end. With
    // 40 bytes left, a count of 100 delivers 40, and a short-read fault, which lowers the wish to
    // 99, changes nothing although it counts as injected.
    const uint64_t available = f.position < s.inputSize ? s.inputSize - f.position : 0;
    const uint64_t n = want < available ? want : available;
    if (n > 0) std::memcpy(buffer, s.input + f.position, n);
    f.position += n;
    return static_cast<int32_t>(n);
}

int32_t krnWrite(int32_t file, const void* buffer, uint32_t count) {
    memk::State& s = memk::state();
    memk::File& f = memk::fileOf(file, "krnWrite");
    if (!f.write) fail("krnWrite on a file opened for reading");
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // The second test in the brackets lets a write at the very start count as inside even when the
    // watched size is 0.
    if (s.watchStart != nullptr && bytes >= s.watchStart &&
        (bytes < s.watchStart + s.watchSize || bytes == s.watchStart)) {
        ++s.watchedWrites;
        // Compares with the room left instead of adding to the pointer: 10 watched bytes and a
        // start at offset 4 allow 6.
        if (count > s.watchSize - static_cast<size_t>(bytes - s.watchStart))
            fail("krnWrite takes bytes past the end of the host's row buffer");
    }
    memk::checkBuffer(buffer, count, "krnWrite");
    const bool shortWrite = memk::hit(s.counts.writes, s.faults.shortWriteAt);
    if (shortWrite && count == 0) return -1;
    uint64_t n = count > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : count;
    if (shortWrite) n = count - 1u;
    if (f.position + n > memk::MAX_OUTPUT) fail("output file beyond what a fuzz save can make");
    if (n > 0) {
        // Grows the output but does not cut it, so rewriting an earlier part keeps what follows. A
        // gap left by a seek past the end is filled with zeros.
        if (s.output.size() < f.position + n) s.output.resize(f.position + n, 0);
        std::memcpy(s.output.data() + f.position, bytes, n);
    }
    f.position += n;
    return static_cast<int32_t>(n);
}

void* krnAlloc(uint32_t size) {
    memk::State& s = memk::state();
    if (memk::hit(s.counts.allocs, s.faults.failAllocAt)) return nullptr;
    // The sum is 64-bit and cannot wrap for a 32-bit size. With 60 MiB of a 64 MiB budget in use,
    // a request for 5 MiB gets null.
    if (s.outstandingBytes + size > s.budget) return nullptr;
    // Size 0 still gets a real address that must be freed, yet takes nothing from the budget.
    void* block = std::malloc(size == 0 ? 1 : size);
    // Aborts, so that the module sees null only for a planned fault or the budget and the same
    // input behaves the same way each time.
    if (block == nullptr) fail("host malloc failed within the budget");
    s.blocks.emplace(block, size);
    s.outstandingBytes += size;
    if (s.outstandingBytes > s.counts.peakBytes) s.counts.peakBytes = s.outstandingBytes;
    return block;
}

void krnFree(void* block) {
    memk::State& s = memk::state();
    if (block == nullptr) fail("krnFree(NULL)");
    const auto it = s.blocks.find(block);
    if (it == s.blocks.end()) fail("krnFree of a block that is not outstanding");
    s.outstandingBytes -= it->second;
    s.blocks.erase(it);
    std::free(block);
}

KrnPalette krnFixedPalette(int32_t bitsPerPixel) {
    if (bitsPerPixel < 1) {
        // The refused call is still counted, so it shifts the numbering for failPaletteAt, but
        // with 0 as the plan it is not reported as an injected fault.
        memk::hit(memk::state().counts.palettes, 0);
        return nullptr;
    }
    return memk::makePalette(memk::entriesFor(bitsPerPixel), nullptr);
}

KrnPalette krnGreyPalette(int32_t bitsPerPixel) {
    if (bitsPerPixel < 1) {
        memk::hit(memk::state().counts.palettes, 0);
        return nullptr;
    }
    return memk::makePalette(memk::entriesFor(bitsPerPixel), nullptr);
}

KrnPalette krnPaletteFromTable(const uint8_t* table, int32_t count) {
    // The range check comes before the multiplication and the copy that rely on it; 256 entries
    // need a table of 1024 bytes. With a count of 0 the table may be null.
    if (count < 0 || count > 256) fail("krnPaletteFromTable with a count outside 0..256");
    if (count > 0) memk::checkBuffer(table, static_cast<uint32_t>(count) * 4, "palette table");
    return memk::makePalette(count, table);
}

}  // extern "C"
