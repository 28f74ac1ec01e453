/*
 * Turns stored image lines into host rows, one at a time from row 0 upward. Each line is read
 * whole into the caller's line buffer, changed there or written to a second row, and handed to the
 * host's callback before the next read reuses the buffer. Nothing here seeks, so the file must
 * already stand at the first line.
 */
#include "decode/rows.h"
#include "kernel/kernel_io.h"

namespace xwd {

// In an image of height 1 the only row carries both the first and the last flag.
int32_t deliverRow(const LoadRequest* request, uint8_t* row, uint32_t rowIndex, uint32_t height) {
    int32_t flags = ROW_FLAGS_BASE;
    if (rowIndex == 0) flags |= ROW_FLAG_FIRST;
    if (rowIndex == height - 1) flags |= ROW_FLAG_LAST;
    return request->rowCallback(request->callbackContext, request->bitmap, row, flags,
                                static_cast<int32_t>(rowIndex), 1, request->callbackValue);
}

namespace {

// Brings one line into the host's layout; returns the row to deliver.
uint8_t* convertLine(RowKind kind, const RowPlan& plan, const PixelMap& map, uint8_t* line,
                     uint8_t* out) {
    switch (kind) {
        case RowKind::Bitmap: normaliseBitmapLine(line, plan.lineLength, plan.bitmap); return line;
        case RowKind::Nibbles: swapNibbles(line, plan.lineLength); return line;
        case RowKind::Swap32: swapPixelBytes32(line, plan.width); return line;
        case RowKind::Repack:
            repackLine(line, plan.srcBits, plan.msbBytes, plan.width, plan.outBits, out,
                       plan.outLength);
            return out;
        case RowKind::MapPixels:
            mapLine(line, plan.srcBits, plan.msbBytes, plan.width, map, out);
            return out;
        case RowKind::AsRead:
        case RowKind::Planes: break;
    }
    return line;
}

// The loop goes on only while the callback answers 1. Any other answer, like a failed read, ends
// the load and is returned as it is; rows already delivered are not taken back.
int32_t zRowLoop(RowKind kind, const RowPlan& plan, const PixelMap& map, int32_t file,
                 const LoadRequest* request, uint8_t* lineBuffer, uint8_t* out) {
    for (uint32_t r = 0; r < plan.height; ++r) {
        const int32_t status = readExact(file, lineBuffer, plan.lineLength);
        if (status != STATUS_SUCCESS) return status;
        uint8_t* row = convertLine(kind, plan, map, lineBuffer, out);
        const int32_t result = deliverRow(request, row, r, plan.height);
        if (result != 1) return result;
    }
    return STATUS_SUCCESS;
}

}  // namespace

int32_t decodeZRows(const RowPlan& plan, const PixelMap& pixelMap, int32_t file,
                    const LoadRequest* request, uint8_t* lineBuffer) {
    RowKind kind = plan.kind;
    // 32-bit pixels that the map gives back unchanged need no output row: they are already
    // blue, green, red, or only byte-swapped.
    if (kind == RowKind::MapPixels && plan.srcBits == 32 && pixelMap.identity)
        kind = plan.msbBytes ? RowKind::Swap32 : RowKind::AsRead;
    // These kinds work inside the line buffer, so they need no block and pass a null output row.
    if (kind != RowKind::Repack && kind != RowKind::MapPixels)
        return zRowLoop(kind, plan, pixelMap, file, request, lineBuffer, nullptr);
    // One output row serves the whole image and is freed on return, also after a stop midway.
    KernelBlock out;
    if (!out.take(plan.outLength)) return STATUS_NO_MEMORY;
    return zRowLoop(kind, plan, pixelMap, file, request, lineBuffer, out.bytes());
}

}  // namespace xwd
