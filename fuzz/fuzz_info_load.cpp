// fuzz_info_load: the input bytes are a file. Each input is probed and loaded twice through
// fltInfo and fltLoad on the in-memory kernel: once as it is, and once with one fault picked
// from a hash of the input (a failing krnAlloc, a short krnRead, a palette maker giving no
// handle, a failing krnOpen, a tighter memory budget, or a RowCallback that stops the load).
// Both runs check everything that load_check.cpp checks; the faulted run must also fail with
// the status of its fault where the clean run succeeded, and deliver the same rows up to where
// it stopped.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "load_check.h"
#include "mem_kernel.h"

namespace {

enum FaultKind { ALLOC, READ, PALETTE, CALLBACK, OPEN, BUDGET, KIND_COUNT };

const int32_t STOP_VALUES[] = {0, 2, -3, INT32_MIN, INT32_MAX, STATUS_READ_FAILED};

void require(bool condition, const char* what) {
    if (!condition) memk::fail(what);
}

int32_t statusOf(FaultKind kind) {
    switch (kind) {
        case ALLOC: return STATUS_NO_MEMORY;
        case READ: return STATUS_READ_FAILED;
        case PALETTE: return STATUS_BAD_FORMAT;
        case OPEN: return STATUS_OPEN_FAILED;
        default: return 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzhost::LoadPlan cleanPlan;
    cleanPlan.keepRows = true;
    memk::reset(data, size);
    const fuzzhost::LoadOutcome clean = fuzzhost::probeAndLoad(cleanPlan);
    const memk::Counts calls = memk::counts();

    const uint64_t h = fuzzhost::fnv1a(data, size);
    const auto kind = static_cast<FaultKind>(h % KIND_COUNT);
    const uint64_t r = h >> 8;
    fuzzhost::LoadPlan plan;
    plan.keepRows = true;
    plan.geometry = clean.infoStatus == STATUS_SUCCESS ? &clean.info : nullptr;
    memk::Faults faults;
    memk::reset(data, size);
    switch (kind) {
        case ALLOC: faults.failAllocAt = calls.allocs ? 1 + r % calls.allocs : 0; break;
        case READ: faults.shortReadAt = calls.reads ? 1 + r % calls.reads : 0; break;
        case PALETTE: faults.failPaletteAt = calls.palettes ? 1 + r % calls.palettes : 0; break;
        case OPEN:
            faults.failOpenAt = 1 + r % 2;  // the host's open for fltInfo, or fltLoad's own
            plan.openMayFail = true;
            break;
        case CALLBACK:
            if (clean.rows > 0) {
                plan.stopAtRow = static_cast<int64_t>(r % clean.rows);
                plan.stopValue =
                    STOP_VALUES[(r >> 32) % (sizeof STOP_VALUES / sizeof STOP_VALUES[0])];
            }
            break;
        case BUDGET: memk::setBudget(calls.peakBytes ? r % calls.peakBytes : 0); break;
        case KIND_COUNT: break;
    }
    memk::setFaults(faults);
    const fuzzhost::LoadOutcome hurt = fuzzhost::probeAndLoad(plan);

    // A fault turns a success into the fault's own status: nothing is swallowed or mistaken.
    const int32_t expected = statusOf(kind);
    if (clean.infoStatus == STATUS_SUCCESS && hurt.faultInProbe && expected != 0 && kind != PALETTE)
        require(hurt.infoStatus == expected, "fltInfo under a fault");
    if (clean.status == STATUS_SUCCESS && hurt.faultInLoad && expected != 0) {
        if (hurt.status != expected) {
            std::fprintf(stderr, "fault kind %d: fltLoad gave %d, expected %d\n", kind, hurt.status,
                         expected);
            memk::fail("fltLoad under a fault");
        }
    }
    if (kind == BUDGET) {
        require(hurt.infoStatus == clean.infoStatus || hurt.infoStatus == STATUS_NO_MEMORY,
                "fltInfo under a tighter budget");
        require(hurt.status == clean.status || hurt.status == STATUS_NO_MEMORY,
                "fltLoad under a tighter budget");
    }
    if (kind == CALLBACK && plan.stopAtRow >= 0) {
        require(hurt.status == plan.stopValue, "load stopped by the callback");
        require(hurt.rows == static_cast<uint64_t>(plan.stopAtRow) + 1, "rows after a stop");
    }
    if (!hurt.faultInLoad && kind != BUDGET && kind != CALLBACK)
        require(hurt.status == clean.status, "the same file gave another status");
    // The rows of the faulted run are the clean run's, as far as it got.
    require(hurt.rows <= clean.rows, "a fault brought more rows");
    for (uint64_t i = 0; i < hurt.rows; ++i)
        require(hurt.keptRows[i] == clean.keptRows[i], "a fault changed a delivered row");
    if (hurt.paletteCount >= 0 && clean.paletteCount >= 0) {
        require(hurt.paletteCount == clean.paletteCount, "palette size changed");
        require(std::memcmp(hurt.palette, clean.palette,
                            static_cast<size_t>(clean.paletteCount) * 4) == 0,
                "palette entries changed");
    }
    return 0;
}
