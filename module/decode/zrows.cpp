#include "decode/rows.h"
#include "kernel/kernel_io.h"

namespace xwd {

int32_t deliverRow(const LoadRequest* request, uint8_t* row, uint32_t rowIndex, uint32_t height) {
    int32_t flags = ROW_FLAGS_BASE;
    if (rowIndex == 0) flags |= ROW_FLAG_FIRST;
    if (rowIndex == height - 1) flags |= ROW_FLAG_LAST;
    return request->rowCallback(request->callbackContext, request->bitmap, row, flags,
                                static_cast<int32_t>(rowIndex), 1, request->callbackValue);
}

namespace {

// Brings one X11 line into the host's layout; returns the row to deliver.
uint8_t* convertLine(const RowPlan& plan, uint8_t* line, uint8_t* out) {
    switch (plan.kind) {
        case RowKind::Bitmap: normaliseBitmapLine(line, plan.lineLength, plan.bitmap); return line;
        case RowKind::Nibbles: swapNibbles(line, plan.lineLength); return line;
        case RowKind::Swap32: swapPixelBytes32(line, plan.width); return line;
        case RowKind::Repack:
            repackLine(line, plan.srcBits, plan.msbBytes, plan.width, plan.outBits, out,
                       plan.outLength);
            return out;
        case RowKind::MapPixels:
            mapLine(line, plan.srcBits, plan.msbBytes, plan.width, plan.map, out);
            return out;
        case RowKind::AsRead:
        case RowKind::Planes: break;
    }
    return line;
}

int32_t zRowLoop(const RowPlan& plan, int32_t file, const LoadRequest* request,
                 uint8_t* lineBuffer, uint8_t* out) {
    for (uint32_t r = 0; r < plan.height; ++r) {
        const int32_t status = readExact(file, lineBuffer, plan.lineLength);
        if (status != STATUS_SUCCESS) return status;
        uint8_t* row = convertLine(plan, lineBuffer, out);
        const int32_t result = deliverRow(request, row, r, plan.height);
        if (result != 1) return result;
    }
    return STATUS_SUCCESS;
}

}  // namespace

int32_t decodeZRowsX11(const RowPlan& plan, int32_t file, const LoadRequest* request,
                       uint8_t* lineBuffer) {
    const bool needsOut = plan.kind == RowKind::Repack || plan.kind == RowKind::MapPixels;
    if (!needsOut) return zRowLoop(plan, file, request, lineBuffer, nullptr);
    auto* out = static_cast<uint8_t*>(krnAlloc(plan.outLength));
    if (out == nullptr) return STATUS_NO_MEMORY;
    const int32_t status = zRowLoop(plan, file, request, lineBuffer, out);
    krnFree(out);
    return status;
}

int32_t decodeZRowsX10(const RowPlan& plan, int32_t file, const LoadRequest* request,
                       uint8_t* lineBuffer) {
    return zRowLoop(plan, file, request, lineBuffer, nullptr);  // X10 lines are delivered as read
}

}  // namespace xwd
