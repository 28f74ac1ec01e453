#include "decode/row_plan.h"

#include "xwdfilter/xwdfilter.h"

namespace xwd {

namespace {

constexpr uint64_t LIMIT_32 = 0xFFFFFFFFu;
// Row lengths that the module works out itself stay within what one kernel read can report.
constexpr uint64_t LIMIT_ROW = 0x7FFFFFFFu;

uint64_t paddedRowBytes(uint64_t width, uint64_t bits) { return ((width * bits + 31) / 32) * 4; }

uint64_t bytesForBits(uint64_t width, uint64_t bits) { return (width * bits + 7) / 8; }

// The last plane row of an XY image must start at an offset that fits in 32 bits.
bool planeOffsetsFit(uint64_t start, uint64_t planes, uint64_t height, uint64_t rowBytes) {
    const uint64_t lastRow = planes * height - 1;
    if (lastRow > LIMIT_32) return rowBytes == 0;
    return start + lastRow * rowBytes <= LIMIT_32;
}

bool masksContiguous(const X11Header& h) {
    return maskIsContiguous(h.red_mask) && maskIsContiguous(h.green_mask) &&
           maskIsContiguous(h.blue_mask);
}

int32_t planZPixmap(const X11Header& h, RowPlan* plan) {
    const uint32_t bpp = h.bits_per_pixel;
    const uint32_t depth = h.pixmap_depth;
    const bool knownSize = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    if (!knownSize || bpp < depth) return STATUS_BAD_FORMAT;
    if (h.bytes_per_line < bytesForBits(h.pixmap_width, bpp)) return STATUS_BAD_FORMAT;
    plan->srcBits = bpp;
    plan->lineLength = h.bytes_per_line;
    plan->outLength = h.bytes_per_line;
    if (bpp == 1) {
        plan->kind = RowKind::Bitmap;
        return STATUS_SUCCESS;
    }
    if (depth <= 8) {
        if (bpp == depth) {
            plan->kind = (bpp == 4 && !plan->msbBytes) ? RowKind::Nibbles : RowKind::AsRead;
            return STATUS_SUCCESS;
        }
        const uint64_t out = paddedRowBytes(h.pixmap_width, depth);
        if (out > LIMIT_ROW) return STATUS_BAD_FORMAT;
        plan->kind = RowKind::Repack;
        plan->outLength = static_cast<uint32_t>(out);
        return STATUS_SUCCESS;
    }
    if (!masksContiguous(h)) return STATUS_BAD_FORMAT;
    // Mapped into an output row; attachColourMap turns 32-bit pixels that the map leaves
    // unchanged into an in-place pass.
    const uint64_t out = uint64_t{h.pixmap_width} * 4;
    if (out > LIMIT_ROW) return STATUS_BAD_FORMAT;
    plan->kind = RowKind::MapPixels;
    plan->outLength = static_cast<uint32_t>(out);
    return STATUS_SUCCESS;
}

int32_t planXYPixmap(const X11Header& h, RowPlan* plan) {
    const uint32_t planes = h.pixmap_depth;
    if (h.bytes_per_line < bytesForBits(h.pixmap_width, 1)) return STATUS_BAD_FORMAT;
    if (!planeOffsetsFit(plan->dataStart, planes, h.pixmap_height, h.bytes_per_line))
        return STATUS_BAD_FORMAT;
    const uint64_t out = planes <= 8 ? paddedRowBytes(h.pixmap_width, planes)
                                     : uint64_t{h.pixmap_width} * 4;
    if (out > LIMIT_ROW) return STATUS_BAD_FORMAT;
    if (planes > 8 && !masksContiguous(h)) return STATUS_BAD_FORMAT;
    plan->kind = RowKind::Planes;
    plan->planes = planes;
    plan->planesMsbFirst = true;
    plan->normalisePlanes = true;
    plan->lineLength = h.bytes_per_line;
    plan->outLength = static_cast<uint32_t>(out);
    return STATUS_SUCCESS;
}

}  // namespace

uint64_t x11DataStart(const X11Header& h) {
    return uint64_t{h.header_size} + uint64_t{X11_ENTRY_SIZE} * h.ncolors;
}

uint64_t x10DataStart(const X10Header& h) {
    const uint64_t colours = h.window_ncolors > 0 ? static_cast<uint64_t>(h.window_ncolors) : 0;
    return uint64_t{h.header_size} + uint64_t{X10_ENTRY_SIZE} * colours;
}

int32_t planX11Rows(const X11Header& h, RowPlan* plan) {
    *plan = RowPlan{};
    plan->msbBytes = h.byte_order == 1;
    const bool msbBits = h.bitmap_bit_order != 0;
    const uint32_t unit = h.bitmap_unit;
    if (plan->msbBytes && unit != 8 && unit != 16 && unit != 32) return STATUS_BAD_FORMAT;
    plan->bitmap.unitPass = plan->msbBytes != msbBits && unit != 8;
    if (plan->bitmap.unitPass && unit != 16 && unit != 32) return STATUS_BAD_FORMAT;
    plan->bitmap.unitBytes = unit / 8;
    plan->bitmap.padBytes = h.bitmap_pad / 8;
    plan->bitmap.reverseBits = !msbBits;

    const uint32_t depth = h.pixmap_depth;
    if (h.pixmap_format == XY_BITMAP ? depth != 1 : (depth == 0 || depth > 32))
        return STATUS_BAD_FORMAT;
    const uint64_t start = x11DataStart(h);
    if (start > LIMIT_32) return STATUS_BAD_FORMAT;
    plan->dataStart = static_cast<uint32_t>(start);
    plan->width = h.pixmap_width;
    plan->height = h.pixmap_height;
    plan->outBits = depth <= 8 ? depth : 32;
    // An X server shows the pixels of these visuals through the colour map's components.
    plan->throughColourMap =
        (h.visual_class == TRUE_COLOR || h.visual_class == DIRECT_COLOR) && h.ncolors != 0;

    switch (h.pixmap_format) {
        case XY_BITMAP:
            if (h.bytes_per_line < bytesForBits(h.pixmap_width, 1)) return STATUS_BAD_FORMAT;
            plan->kind = RowKind::Bitmap;
            plan->lineLength = h.bytes_per_line;
            plan->outLength = h.bytes_per_line;
            return STATUS_SUCCESS;
        case XY_PIXMAP: return planXYPixmap(h, plan);
        default: return planZPixmap(h, plan);
    }
}

int32_t planX10Rows(const X10Header& h, RowPlan* plan) {
    *plan = RowPlan{};
    const uint32_t planes = h.display_planes;
    if (planes < 1 || planes > 8) return STATUS_BAD_FORMAT;
    const uint64_t start = x10DataStart(h);
    if (start > LIMIT_32) return STATUS_BAD_FORMAT;
    const uint64_t line = paddedRowBytes(h.pixmap_width, planes);
    if (line > LIMIT_ROW) return STATUS_BAD_FORMAT;
    plan->dataStart = static_cast<uint32_t>(start);
    plan->width = h.pixmap_width;
    plan->height = h.pixmap_height;
    plan->outBits = planes;
    plan->srcBits = planes;
    plan->outLength = static_cast<uint32_t>(line);
    if (h.pixmap_format == X10_Z_FORMAT) {
        plan->kind = RowKind::AsRead;
        plan->lineLength = static_cast<uint32_t>(line);
        return STATUS_SUCCESS;
    }
    const uint64_t planeRow = paddedRowBytes(h.pixmap_width, 1);
    if (!planeOffsetsFit(start, planes, h.pixmap_height, planeRow)) return STATUS_BAD_FORMAT;
    plan->kind = RowKind::Planes;
    plan->planes = planes;
    plan->planesMsbFirst = false;  // X10 puts the least significant plane first
    plan->lineLength = static_cast<uint32_t>(planeRow);
    return STATUS_SUCCESS;
}

void attachColourMap(RowPlan* plan, const X11Header& h, const uint8_t* colourMap) {
    const bool mapsPixels = plan->kind == RowKind::MapPixels ||
                            (plan->kind == RowKind::Planes && plan->planes > 8);
    if (!mapsPixels) return;
    buildPixelMap(&plan->map, h.red_mask, h.green_mask, h.blue_mask,
                  plan->throughColourMap ? colourMap : nullptr,
                  plan->throughColourMap ? h.ncolors : 0);
    if (plan->kind == RowKind::MapPixels && plan->srcBits == 32 && plan->map.identity) {
        plan->kind = plan->msbBytes ? RowKind::Swap32 : RowKind::AsRead;
        plan->outLength = plan->lineLength;
    }
}

}  // namespace xwd
