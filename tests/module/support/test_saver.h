// A host for save tests: hands the module prepared rows through the host library's save
// routines (xwdhost/routines.h) and records every host call, so tests can check order,
// arguments and results.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "xwdfilter/xwdfilter.h"

namespace testing_xwd {

// Rows already in the layout of the conversion depth: 1, 4 or 8 bits of palette indices
// packed from the most significant bit, or 32-bit blue, green, red, 0.
struct SaveSource {
    int32_t width = 0;
    int32_t height = 0;
    int32_t hostBits = 8;  // the HostBitmap's bits per pixel
    int32_t rowOrder = 0;
    int32_t bytesPerLine = 0;  // 0: ((width x depth + 31) / 32) x 4
    std::vector<std::vector<uint8_t>> rows;
    uint8_t colours[256][4] = {};
};

struct SaveOptions {
    int32_t convertResult = 1;
    int32_t (*getRowResult)(int32_t row) = nullptr;  // default: 1
    bool clearFlagInConvert = false;
    int32_t convertedHeight = -1;  // -1: the source's height
};

struct SaveRun {
    int32_t status = 0;
    std::vector<std::string> calls;  // "convert", "row N", "release"
    int32_t convertDepth = -1;
    std::vector<int32_t> rowCountArgs;
    std::vector<uint32_t> flagsSeen;
    uint32_t flagsAfter = 0;
    bool releaseSawNulls = false;
    int64_t openFilesAtRelease = -1;
};

SaveRun saveImage(const std::string& path, int32_t format, int32_t requestedBits,
                  const SaveSource& source, const SaveOptions& options = {});

uint32_t paddedStride(int32_t width, int32_t bits);

}  // namespace testing_xwd
