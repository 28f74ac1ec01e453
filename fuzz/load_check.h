// The checking host of the fuzz targets: probes the in-memory kernel's input file with fltInfo
// (through a handle the host opened, as a host does), then loads it with fltLoad, checking
// every promise of the entry points on the way. A broken promise aborts the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "xwdfilter/xwdfilter.h"

namespace fuzzhost {

struct LoadPlan {
    // Row geometry to check delivered rows against: the ImageInfo of a fault-free probe of
    // the same file. Null: take this run's own probe (which must then have succeeded).
    const ImageInfo* geometry = nullptr;
    int64_t stopAtRow = -1;  // the RowCallback returns stopValue for this row
    int32_t stopValue = 0;
    bool keepRows = false;
    bool openMayFail = false;  // an open fault is planned: STATUS_OPEN_FAILED is expected
};

struct LoadOutcome {
    int32_t infoStatus = 0;
    ImageInfo info{};
    int32_t status = 0;
    uint64_t rows = 0;  // rows delivered
    bool stopped = false;
    bool paletteWritten = false;
    int32_t paletteCount = -1;  // -1: no palette
    uint8_t palette[256 * 4] = {};
    std::vector<std::vector<uint8_t>> keptRows;  // each the announced row length
    bool faultInProbe = false;                   // a planned fault was carried out during fltInfo
    bool faultInLoad = false;                    // ... during fltLoad
};

// Bytes of a row that the host may take: ceil(width x bits per pixel / 8).
uint64_t rowBytes(const ImageInfo& info);

// The input file of memk must be set; leaves nothing outstanding (it frees the palette).
LoadOutcome probeAndLoad(const LoadPlan& plan);

// fltLoad's documented statuses for a load that the RowCallback did not stop (the open never
// fails here).
bool documentedLoadStatus(int32_t status);

uint64_t fnv1a(const uint8_t* data, std::size_t size);

}  // namespace fuzzhost
