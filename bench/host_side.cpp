/*
 * Plays the host for fltLoad and fltSave, and moves the same amounts of data through the kernel
 * calls without decoding, so that the two can be timed against each other. A load hands copyRow to
 * the module, which calls it back with rows; a Sink reached through the HostBitmap carries the
 * target and the row count between them. The verify functions compare results with the synthetic
 * image of the case. Cases must have been prepared first, as paths, strides and offsets are taken
 * from them unchecked.
 */
#include "host_side.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "xwdfilter/kernel.h"
#include "xwdfilter/kernel_extras.h"
#include "xwdfilter/xwdfilter.h"
#include "xwdhost/routines.h"

namespace xwdbench {

namespace {

// ---- load -----------------------------------------------------------------------------

struct Sink {
    // May be null: rows are then checked and counted but not copied.
    uint8_t* base;
    size_t stride;
    int32_t height;
    int32_t rows;
};

// Has no state of its own: the Sink comes from hostData[0], which loadIntoBitmap sets before it
// calls fltLoad.
int32_t copyRow(int32_t, HostBitmap* bitmap, uint8_t* row, int32_t, int32_t rowIndex,
                int32_t rowCount, int32_t) {
    auto* sink = static_cast<Sink*>(bitmap->hostData[0]);
    // Takes exactly one row per call and refuses indexes outside the bitmap, so the copy below
    // stays within height * stride bytes.
    if (row == nullptr || rowCount != 1 || rowIndex < 0 || rowIndex >= sink->height)
        return STATUS_BAD_POINTER;
    if (sink->base != nullptr)
        std::memcpy(sink->base + size_t(rowIndex) * sink->stride, row, sink->stride);
    ++sink->rows;
    return STATUS_SUCCESS;
}

}  // namespace

LoadResult loadIntoBitmap(const LoadCase& c, uint8_t* bitmap) {
    Sink sink{bitmap, c.outStride, static_cast<int32_t>(c.height), 0};
    HostBitmap hb{};
    hb.height = static_cast<int32_t>(c.height);
    hb.bitsPerPixel = static_cast<int32_t>(c.outBits);
    hb.hostData[0] = &sink;
    LoadRequest request{};
    request.fileName = c.path.c_str();
    request.bitmap = &hb;
    request.rowCallback = copyRow;
    LoadResult result;
    result.status = fltLoad(&request);
    // Runs whatever the status is, because a load that fails may already have attached a palette.
    if (hb.palette != nullptr) krnPaletteFree(hb.palette);
    result.rows = sink.rows;
    return result;
}

bool baselineLoad(const LoadCase& c, uint8_t* bitmap) {
    const int32_t file = krnOpen(c.path.c_str(), KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION);
    if (file < 0) return false;
    std::vector<uint8_t> line(c.lineLength);
    // The smaller of the two sizes, so neither the line buffer nor the bitmap row is overrun. A
    // 16-bit line fills only the first half of its delivered row.
    const size_t copy = std::min<size_t>(c.lineLength, c.outStride);
    krnSeek(file, static_cast<uint32_t>(c.dataOffset), 0);
    bool ok = true;
    for (uint32_t i = 0; i < c.lineCount; ++i) {
        if (krnRead(file, line.data(), c.lineLength) != static_cast<int32_t>(c.lineLength)) {
            ok = false;
            break;
        }
        // For XY layouts the modulo sends the lines of each plane to the same rows, each plane
        // overwriting the last. The content is meaningless; only the copying counts.
        std::memcpy(bitmap + size_t(i % c.height) * c.outStride, line.data(), copy);
    }
    krnClose(file);
    return ok;
}

bool floorLoad(const LoadCase& c, uint8_t* bitmap) {
    const int32_t file = krnOpen(c.path.c_str(), KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION);
    if (file < 0) return false;
    std::vector<uint8_t> line(c.lineLength);
    // For XY8 this is 8h - h = 7h, so writing starts with the eighth plane.
    const uint32_t lastRows = c.lineCount - c.height;  // lines before the last plane's (0 for Z)
    krnSeek(file, static_cast<uint32_t>(c.dataOffset), 0);
    bool ok = true;
    for (uint32_t i = 0; i < c.lineCount; ++i) {
        if (krnRead(file, line.data(), c.lineLength) != static_cast<int32_t>(c.lineLength)) {
            ok = false;
            break;
        }
        // Skipped only after the read, so that the cost of reading every plane is still included.
        if (i < lastRows) continue;
        uint8_t* row = bitmap + size_t(i - lastRows) * c.outStride;
        // Repeats the line until the row is full: a 512-byte plane line goes 32 times into a
        // 16384-byte row. The minimum cuts the last piece short when the row is not a multiple of
        // the line.
        for (size_t at = 0; at < c.outStride; at += c.lineLength)
            std::memcpy(row + at, line.data(), std::min<size_t>(c.lineLength, c.outStride - at));
    }
    krnClose(file);
    return ok;
}

int32_t infoOf(const LoadCase& c, int32_t* width, int32_t* height, int32_t* bits) {
    ImageInfo info{};
    // The outputs are written even when this fails, so callers must look at the status before
    // using them.
    const int32_t status = xwdhost::infoOfFile(fltInfo, c.path.c_str(), info);
    *width = info.width;
    *height = info.height;
    *bits = info.bitsPerPixel;
    return status;
}

int32_t saveRows(const SaveCase& c) {
    xwdhost::PreparedRows rows;
    rows.width = static_cast<int32_t>(c.width);
    rows.height = static_cast<int32_t>(c.height);
    rows.bytesPerLine = static_cast<int32_t>(c.stride);
    rows.onlyDepth = static_cast<int32_t>(c.bits);
    rows.data = c.rows.data();
    rows.stride = c.stride;
    std::memcpy(rows.colours, c.colours, sizeof rows.colours);
    xwdhost::SaveSession session(rows);
    session.bitmap.height = static_cast<int32_t>(c.height);
    session.bitmap.bitsPerPixel = static_cast<int32_t>(c.bits);
    session.request.fileName = c.path.c_str();
    session.request.bitsPerPixel = static_cast<int32_t>(c.bits);
    session.request.format = FORMAT_XWD_X11;
    return session.run(fltSave);
}

bool baselineSave(const SaveCase& c) {
    const int32_t file = krnOpen(c.path.c_str(), KRN_OPEN_WRITE_FLAGS, KRN_OPEN_WRITE_PERMISSION);
    if (file < 0) return false;
    // Zeros will do, since only the number of bytes matters. With the rows that follow, the total
    // equals the case's fileSize.
    std::vector<uint8_t> head(101 + size_t{12} * c.colourCount, 0);
    bool ok = krnWrite(file, head.data(), static_cast<uint32_t>(head.size())) ==
              static_cast<int32_t>(head.size());
    std::vector<uint8_t> row(c.stride);
    for (uint32_t y = 0; ok && y < c.height; ++y) {
        // The detour through one buffer stands for the host's copy of each row; writing straight
        // from c.rows would leave that cost out.
        std::memcpy(row.data(), c.rows.data() + size_t(y) * c.stride, c.stride);
        ok = krnWrite(file, row.data(), c.stride) == static_cast<int32_t>(c.stride);
    }
    krnClose(file);
    return ok;
}

// Checks run from cheap to costly, and the first failure is the one reported. The bitmap must hold
// at least height * outStride bytes and is overwritten.
std::string verifyLoad(const LoadCase& c, std::vector<uint8_t>& bitmap) {
    int32_t width = 0, height = 0, bits = 0;
    const int32_t info = infoOf(c, &width, &height, &bits);
    if (info != STATUS_SUCCESS) return "fltInfo returned " + std::to_string(info);
    if (width != static_cast<int32_t>(c.width) || height != static_cast<int32_t>(c.height) ||
        bits != static_cast<int32_t>(c.outBits))
        return "fltInfo announced " + std::to_string(width) + " x " + std::to_string(height) +
               " at " + std::to_string(bits) + " bits";
    // A pattern left from before the load makes rows or padding that the module did not write show
    // up in the comparison, instead of passing as zeros or as an earlier result.
    std::fill(bitmap.begin(), bitmap.end(), uint8_t{0xA5});
    const LoadResult r = loadIntoBitmap(c, bitmap.data());
    if (r.status != STATUS_SUCCESS) return "fltLoad returned " + std::to_string(r.status);
    if (r.rows != static_cast<int32_t>(c.height))
        return std::to_string(r.rows) + " rows delivered";
    std::vector<uint8_t> expected(c.outStride);
    // Samples the rows to keep the check short: height 4096 gives a step of 67 and 62 rows, from 0
    // to 4087. Below 122 rows the step is 1 and every row is checked.
    const uint32_t step = std::max<uint32_t>(1, c.height / 61);
    std::vector<uint32_t> checked;
    for (uint32_t y = 0; y < c.height; y += step) checked.push_back(y);
    // The step may miss the last row, so it is added by hand, sometimes a second time. The height
    // must not be 0, or the index wraps.
    checked.push_back(c.height - 1);
    for (const uint32_t y : checked) {
        expectedRow(c, y, expected.data());
        // Compares the full stride, so padding bytes must be zero as well.
        if (std::memcmp(expected.data(), bitmap.data() + size_t(y) * c.outStride, c.outStride) != 0)
            return "row " + std::to_string(y) + " differs from the synthetic image";
    }
    return {};
}

std::string verifySave(const SaveCase& c) {
    std::ifstream in(c.path, std::ios::binary);
    if (!in) return "cannot read " + c.path;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != c.fileSize)
        return "file of " + std::to_string(bytes.size()) + " bytes, " +
               std::to_string(c.fileSize) + " expected";
    // Counted back from the end, which the size check above makes valid. The header and colour map
    // in front are not compared.
    const size_t offset = c.fileSize - c.rows.size();
    if (std::memcmp(bytes.data() + offset, c.rows.data(), c.rows.size()) != 0)
        return "image data differs from the rows handed out";
    return {};
}

}  // namespace xwdbench
