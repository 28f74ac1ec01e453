#include "decode/load.h"

#include "decode/palette.h"
#include "decode/rows.h"
#include "kernel/kernel_io.h"

namespace xwd {

int32_t readColourMap(uint8_t* colourMap, uint32_t headerSize, uint32_t count, int32_t file,
                      uint32_t entrySize) {
    seekTo(file, headerSize);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* entry = colourMap + i * entrySize;
        int32_t status = readExact(file, entry, entrySize);
        if (status != STATUS_SUCCESS) return status;
        status = entrySize == X11_ENTRY_SIZE ? convertX11Entry(entry) : convertX10Entry(entry);
        if (status != STATUS_SUCCESS) return status;
    }
    return STATUS_SUCCESS;
}

namespace {

// Row buffers up to this size are taken without looking at the file first.
constexpr uint64_t SMALL_ROW_BUFFERS = 64 * 1024;
constexpr uint64_t LAST_32_BIT_OFFSET = 0xFFFFFFFFu;

// Before large row buffers are taken, the file must hold the last byte that the first row
// needs: a header that claims huge lines in a small file then reads short instead of asking
// the kernel for memory it need not give.
int32_t checkFirstRowInFile(const RowPlan& rows, int32_t file) {
    const bool planes = rows.kind == RowKind::Planes;
    const uint64_t line = rows.lineLength;
    const bool outputRow = planes || rows.kind == RowKind::Repack || rows.kind == RowKind::MapPixels;
    const uint64_t buffers =
        (planes ? uint64_t{rows.planes} * line : line) + (outputRow ? rows.outLength : 0);
    if (buffers <= SMALL_ROW_BUFFERS) return STATUS_SUCCESS;
    // Row 0 of the last plane ends the first row of a plane image; the plan checked that
    // every plane row starts below 2^32, so this sum does not wrap.
    const uint64_t firstRowEnd =
        rows.dataStart + (planes ? uint64_t{rows.planes - 1} * rows.height * line : 0) + line - 1;
    if (firstRowEnd > LAST_32_BIT_OFFSET) return STATUS_READ_FAILED;
    seekTo(file, static_cast<uint32_t>(firstRowEnd));
    uint8_t last;
    return readExact(file, &last, 1);
}

}  // namespace

int32_t executePlan(const LoadPlan& plan, int32_t file, LoadRequest* request) {
    // Declared in the reverse of their release order: the colour map goes first.
    KernelBlock lineBuffer;
    KernelBlock colourMap;
    if (plan.colourCount != 0) {
        // The header rules bound the count (MAX_COLOURS_HIGH_DEPTH entries at most).
        if (!colourMap.take(plan.colourCount * plan.entrySize)) return STATUS_NO_MEMORY;
        const int32_t status = readColourMap(colourMap.bytes(), plan.colourMapStart,
                                             plan.colourCount, file, plan.entrySize);
        if (status != STATUS_SUCCESS) return status;
    }
    PixelMap pixelMap;
    if (plan.pixels.used) buildPlanPixelMap(plan, colourMap.bytes(), &pixelMap);

    KrnPalette palette = nullptr;
    const int32_t status =
        makePalette(plan, colourMap.bytes(), plan.pixels.used ? &pixelMap : nullptr, &palette);
    if (status != STATUS_SUCCESS) return status;
    request->bitmap->palette = palette;

    const RowPlan& rows = plan.rows;
    const int32_t inFile = checkFirstRowInFile(rows, file);
    if (inFile != STATUS_SUCCESS) return inFile;
    if (rows.kind == RowKind::Planes) return decodePlanes(rows, pixelMap, file, request);
    seekTo(file, rows.dataStart);
    if (!lineBuffer.take(rows.lineLength)) return STATUS_NO_MEMORY;
    return decodeZRows(rows, pixelMap, file, request, lineBuffer.bytes());
}

int32_t loadFile(LoadRequest* request) {
    if (request->fileName == nullptr) return STATUS_NO_FILE_NAME;
    // Declared before the file, so that the file is closed first and the header freed last.
    KernelBlock header;
    const OpenFile file(krnOpen(request->fileName, KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION));
    if (!file.isOpen()) return STATUS_OPEN_FAILED;

    Generation generation = Generation::None;
    int32_t status = readSignature(file.handle(), &generation);
    if (status != STATUS_SUCCESS) return status;
    const bool x11 = generation == Generation::X11;
    const uint32_t size = x11 ? X11_HEADER_SIZE : X10_HEADER_SIZE;
    if (!header.take(size)) return STATUS_NO_MEMORY;
    status = readHeader(header.bytes(), size, file.handle());
    if (status != STATUS_SUCCESS) return status;

    LoadPlan plan;
    const Refusal reason = x11 ? planX11Load(x11HeaderFrom(header.bytes()), &plan)
                               : planX10Load(x10HeaderFrom(header.bytes()), &plan);
    if (reason != Refusal::None) return statusOf(reason);
    return executePlan(plan, file.handle(), request);
}

}  // namespace xwd
