#include "decode/load.h"

#include "decode/row_plan.h"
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

// The colour map, when the file has one: taken, read and converted.
int32_t takeColourMap(uint32_t count, uint32_t entrySize, uint32_t headerSize, int32_t file,
                      uint8_t** colourMap) {
    *colourMap = nullptr;
    if (count == 0) return STATUS_SUCCESS;
    auto* map = static_cast<uint8_t*>(krnAlloc(count * entrySize));
    if (map == nullptr) return STATUS_NO_MEMORY;
    const int32_t status = readColourMap(map, headerSize, count, file, entrySize);
    if (status != STATUS_SUCCESS) {
        krnFree(map);
        return status;
    }
    *colourMap = map;
    return STATUS_SUCCESS;
}

void freeIfTaken(uint8_t* block) {
    if (block != nullptr) krnFree(block);
}

}  // namespace

int32_t loadX11Image(const X11Header& header, int32_t file, LoadRequest* request) {
    uint8_t* colourMap = nullptr;
    int32_t status =
        takeColourMap(header.ncolors, X11_ENTRY_SIZE, header.header_size, file, &colourMap);
    if (status != STATUS_SUCCESS) return status;
    KrnPalette palette = nullptr;
    status = makeX11Palette(header, colourMap, &palette);
    if (status != STATUS_SUCCESS) {
        freeIfTaken(colourMap);
        return status;
    }
    request->bitmap->palette = palette;

    RowPlan plan;
    status = planX11Rows(header, &plan);
    if (status != STATUS_SUCCESS) {
        freeIfTaken(colourMap);
        return status;
    }
    attachColourMap(&plan, header, colourMap);
    seekTo(file, plan.dataStart);
    auto* lineBuffer = static_cast<uint8_t*>(krnAlloc(header.bytes_per_line));
    if (lineBuffer == nullptr) {
        freeIfTaken(colourMap);
        return STATUS_NO_MEMORY;
    }
    status = header.pixmap_format == XY_PIXMAP
                 ? decodePlanesX11(plan, file, request)
                 : decodeZRowsX11(plan, file, request, lineBuffer);
    freeIfTaken(colourMap);
    krnFree(lineBuffer);
    return status;
}

int32_t loadX10Image(const X10Header& header, int32_t file, LoadRequest* request) {
    // A negative count is a colour map that cannot be had; nothing is asked of the kernel.
    if (header.window_ncolors < 0) return STATUS_NO_MEMORY;
    uint8_t* colourMap = nullptr;
    int32_t status = takeColourMap(static_cast<uint32_t>(header.window_ncolors), X10_ENTRY_SIZE,
                                   header.header_size, file, &colourMap);
    if (status != STATUS_SUCCESS) return status;
    KrnPalette palette = nullptr;
    status = makeX10Palette(header, colourMap, &palette);
    if (status != STATUS_SUCCESS) {
        freeIfTaken(colourMap);
        return status;
    }
    request->bitmap->palette = palette;

    RowPlan plan;
    status = planX10Rows(header, &plan);
    if (status != STATUS_SUCCESS) {
        freeIfTaken(colourMap);
        return status;
    }
    seekTo(file, plan.dataStart);
    // The X10 line length: one row of display_planes-bit pixels filled up to 32-bit units.
    auto* lineBuffer = static_cast<uint8_t*>(krnAlloc(plan.outLength));
    if (lineBuffer == nullptr) {
        freeIfTaken(colourMap);
        return STATUS_NO_MEMORY;
    }
    status = header.pixmap_format == X10_XY_FORMAT
                 ? decodePlanesX10(plan, file, request)
                 : decodeZRowsX10(plan, file, request, lineBuffer);
    freeIfTaken(colourMap);
    krnFree(lineBuffer);
    return status;
}

int32_t loadFile(LoadRequest* request) {
    if (request->fileName == nullptr) return STATUS_NO_FILE_NAME;
    const int32_t file = krnOpen(request->fileName, KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION);
    if (file < 0) return STATUS_OPEN_FAILED;

    uint8_t first8[8];
    seekTo(file, 0);
    if (readExact(file, first8, 4) != STATUS_SUCCESS ||
        readExact(file, first8 + 4, 4) != STATUS_SUCCESS) {
        krnClose(file);
        return STATUS_READ_FAILED;
    }
    const Generation generation = checkSignature(first8);
    if (generation == Generation::None) {
        krnClose(file);
        return STATUS_BAD_FORMAT;
    }
    const uint32_t size = generation == Generation::X11 ? X11_HEADER_SIZE : X10_HEADER_SIZE;
    auto* buffer = static_cast<uint8_t*>(krnAlloc(size));
    if (buffer == nullptr) {
        krnClose(file);
        return STATUS_NO_MEMORY;
    }
    int32_t status = readHeader(buffer, size, file);
    if (status == STATUS_SUCCESS) {
        status = generation == Generation::X11
                     ? loadX11Image(x11HeaderFrom(buffer), file, request)
                     : loadX10Image(x10HeaderFrom(buffer), file, request);
    }
    krnClose(file);
    krnFree(buffer);
    return status;
}

}  // namespace xwd
