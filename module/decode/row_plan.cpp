/*
 * Works out from the header fields alone how an X11 or X10 image is loaded: row layout, palette
 * source, colour map position and pixel masks. planX11Load and planX10Load clear the plan,
 * validate the header and fill the plan step by step, and the first refusal ends the work. For
 * X11, planX11Rows runs first and stores the byte order, bitmap layout and data start that
 * planXYPixmap and planZPixmap then rely on. A refused plan may be partly filled, so it is usable
 * only after Refusal::None. buildPlanPixelMap belongs to a later step, when the colour map has
 * been read.
 */
#include "decode/row_plan.h"

#include "xwdfilter/xwdfilter.h"

namespace xwd {

namespace {

constexpr uint64_t LIMIT_32 = 0xFFFFFFFFu;
// Row lengths that the module works out itself stay within what one kernel read can report.
constexpr uint64_t LIMIT_ROW = 0x7FFFFFFFu;
// Up to this depth X11 pixels are delivered as packed values, deeper ones as 32-bit colours. It
// also bounds an X11 palette to 1 << 8 = 256 entries.
constexpr uint32_t MAX_TABLE_DEPTH = 8;

// Rounds up to whole 32-bit units: 10 pixels of 3 bits are 30 bits and take 4 bytes, 11 pixels are
// 33 bits and take 8. The 64-bit parameters keep the product of a 32-bit width and a small bit
// count from wrapping.
uint64_t paddedRowBytes(uint64_t width, uint64_t bits) { return ((width * bits + 31) / 32) * 4; }

// The least a line must hold, without padding: 10 pixels of 1 bit need 2 bytes.
uint64_t bytesForBits(uint64_t width, uint64_t bits) { return (width * bits + 7) / 8; }

// The last plane row of an XY image must start at an offset that fits in 32 bits.
bool planeOffsetsFit(uint64_t start, uint64_t planes, uint64_t height, uint64_t rowBytes) {
    // Rows are counted across all planes: 24 planes of 100 rows make the last index 2399, and with
    // 16-byte rows from offset 100 that row starts at 38484.
    const uint64_t lastRow = planes * height - 1;
    // With the index held to 32 bits, the product and sum below cannot wrap 64 bits for 32-bit row
    // lengths and starts. Rows of 0 bytes all start at the data start, so their number does not
    // matter.
    if (lastRow > LIMIT_32) return rowBytes == 0;
    return start + lastRow * rowBytes <= LIMIT_32;
}

// A channel is described by one shift and one width, which cannot express a mask with gaps such as
// 0xF5.
bool masksContiguous(const X11Header& h) {
    return maskIsContiguous(h.red_mask) && maskIsContiguous(h.green_mask) &&
           maskIsContiguous(h.blue_mask);
}

bool isGreyVisual(uint32_t visual) { return visual == STATIC_GRAY || visual == GRAY_SCALE; }
bool isColourVisual(uint32_t visual) { return visual == STATIC_COLOR || visual == PSEUDO_COLOR; }
bool isMaskVisual(uint32_t visual) { return visual == TRUE_COLOR || visual == DIRECT_COLOR; }

Refusal planZPixmap(const X11Header& h, RowPlan* plan) {
    const uint32_t bpp = h.bits_per_pixel;
    const uint32_t depth = h.pixmap_depth;
    const bool knownSize = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    // A pixel must have room for all bits of its depth. As the depth is at least 1 by now, 1 bit
    // per pixel also implies depth 1.
    if (!knownSize || bpp < depth) return Refusal::BitsPerPixel;
    // Longer lines are accepted as padded; shorter ones would make the row code read past the
    // line.
    if (h.bytes_per_line < bytesForBits(h.pixmap_width, bpp)) return Refusal::LineTooShort;
    plan->srcBits = bpp;
    plan->lineLength = h.bytes_per_line;
    // Holds for the kinds that work in place; Repack and MapPixels replace it below.
    plan->outLength = h.bytes_per_line;
    if (bpp == 1) {
        plan->kind = RowKind::Bitmap;
        return Refusal::None;
    }
    if (depth <= MAX_TABLE_DEPTH) {
        if (bpp == depth) {
            // Only 4 and 8 bits per pixel get here, and of these only 4 can have two pixels in one
            // byte to swap.
            plan->kind = (bpp == 4 && !plan->msbBytes) ? RowKind::Nibbles : RowKind::AsRead;
            return Refusal::None;
        }
        // Depth 6 stored in 8 bits at width 10 shrinks from at least 10 bytes to 60 bits, padded
        // to 8 bytes.
        const uint64_t out = paddedRowBytes(h.pixmap_width, depth);
        if (out > LIMIT_ROW) return Refusal::RowTooLong;
        plan->kind = RowKind::Repack;
        plan->outLength = static_cast<uint32_t>(out);
        return Refusal::None;
    }
    if (!masksContiguous(h)) return Refusal::MasksNotContiguous;
    // Only 16, 24 and 32 bits per pixel remain, the sizes mapLine takes. The widest row that
    // passes the limit has 536870911 pixels.
    const uint64_t out = uint64_t{h.pixmap_width} * 4;
    if (out > LIMIT_ROW) return Refusal::RowTooLong;
    plan->kind = RowKind::MapPixels;
    plan->outLength = static_cast<uint32_t>(out);
    return Refusal::None;
}

Refusal planXYPixmap(const X11Header& h, RowPlan* plan) {
    const uint32_t planes = h.pixmap_depth;
    if (h.bytes_per_line < bytesForBits(h.pixmap_width, 1)) return Refusal::LineTooShort;
    if (!planeOffsetsFit(plan->dataStart, planes, h.pixmap_height, h.bytes_per_line))
        return Refusal::PlaneOffsetsWrap;
    const uint64_t out = planes <= MAX_TABLE_DEPTH ? paddedRowBytes(h.pixmap_width, planes)
                                                   : uint64_t{h.pixmap_width} * 4;
    if (out > LIMIT_ROW) return Refusal::RowTooLong;
    // Shallower planes need no masks for their rows; planX11Palette checks the masks where the
    // palette depends on them.
    if (planes > MAX_TABLE_DEPTH && !masksContiguous(h)) return Refusal::MasksNotContiguous;
    plan->kind = RowKind::Planes;
    plan->planes = planes;
    plan->planeOrder = PlaneOrder::MostSignificantFirst;
    // The plane rows follow the unit and bit order that planX11Rows has put in plan->bitmap.
    plan->normalisePlanes = true;
    plan->lineLength = h.bytes_per_line;
    plan->outLength = static_cast<uint32_t>(out);
    return Refusal::None;
}

Refusal planX11Rows(const X11Header& h, RowPlan* plan) {
    plan->msbBytes = h.byte_order == 1;
    const bool msbBits = h.bitmap_bit_order != 0;
    const uint32_t unit = h.bitmap_unit;
    if (plan->msbBytes && unit != 8 && unit != 16 && unit != 32) return Refusal::ByteOrderUnit;
    // When the two orders differ, the leftmost pixels lie in the last byte of a unit, so its bytes
    // must be reversed; with equal orders the bytes are already in screen order. A one-byte unit
    // has nothing to reverse.
    plan->bitmap.unitPass = plan->msbBytes != msbBits && unit != 8;
    // Matters for LSBFirst bytes with MSB-first bits, as the check above has covered MSBFirst
    // bytes.
    if (plan->bitmap.unitPass && unit != 16 && unit != 32) return Refusal::UnitPassUnit;
    plan->bitmap.unitBytes = unit / 8;
    plan->bitmap.padBytes = h.bitmap_pad / 8;
    plan->bitmap.reverseBits = !msbBits;

    const uint32_t depth = h.pixmap_depth;
    if (h.pixmap_format == XY_BITMAP ? depth != 1 : (depth == 0 || depth > 32))
        return Refusal::Depth;
    const uint64_t start = uint64_t{h.header_size} + uint64_t{X11_ENTRY_SIZE} * h.ncolors;
    if (start > LIMIT_32) return Refusal::DataStartWraps;
    plan->dataStart = static_cast<uint32_t>(start);
    plan->width = h.pixmap_width;
    plan->height = h.pixmap_height;
    plan->outBits = x11DeliveredBits(depth);

    switch (h.pixmap_format) {
        case XY_BITMAP:
            if (h.bytes_per_line < bytesForBits(h.pixmap_width, 1)) return Refusal::LineTooShort;
            plan->kind = RowKind::Bitmap;
            plan->lineLength = h.bytes_per_line;
            plan->outLength = h.bytes_per_line;
            return Refusal::None;
        case XY_PIXMAP: return planXYPixmap(h, plan);
        default: return planZPixmap(h, plan);
    }
}

// The first rule that applies decides.
Refusal planX11Palette(const X11Header& h, LoadPlan* plan) {
    const uint32_t depth = h.pixmap_depth;
    const bool tableDepth = depth >= 1 && depth <= MAX_TABLE_DEPTH;
    // Depth 3 gives 8 entries. The depth test also keeps the shift below 32, since depth can be 32
    // here.
    const uint32_t entries = tableDepth ? 1u << depth : 0;
    const bool hasColourMap = h.ncolors != 0;
    plan->paletteBits = static_cast<int32_t>(x11DeliveredBits(depth));
    if (h.pixmap_format == XY_BITMAP) {
        // Bitmap bits index the file's colours like any pixel value; without colours a bitmap
        // is foreground 1 on background 0, which X shows black on white.
        plan->palette = hasColourMap ? PaletteSource::ColourMap : PaletteSource::BlackOnWhite;
        plan->paletteCount = 2;
    } else if (tableDepth && isMaskVisual(h.visual_class)) {
        // Pixel values of these visuals are made of mask fields, not colour-map positions.
        if (!masksContiguous(h)) return Refusal::MasksNotContiguous;
        // Tested before the colour map, so a file with colours still takes this branch; its
        // colours then come in through pixels.throughColourMap.
        plan->palette = PaletteSource::Masks;
        plan->paletteCount = entries;
    } else if (hasColourMap) {
        plan->palette = PaletteSource::ColourMap;
        // The count follows the depth, not ncolors: depth 4 with 10 colours gives 16 entries while
        // colourCount stays 10. Above 8 bits it is 0.
        plan->paletteCount = entries;
    } else if (isGreyVisual(h.visual_class)) {
        // A one-bit grey picture without colours shows 1 as black, as X does.
        plan->palette = depth == 1 ? PaletteSource::BlackOnWhite : PaletteSource::Grey;
        plan->paletteCount = depth == 1 ? 2 : 0;
    } else if (isColourVisual(h.visual_class)) {
        plan->palette = PaletteSource::Fixed;
    } else {
        plan->palette = PaletteSource::None;  // TrueColor and DirectColor above 8 bits
    }
    return Refusal::None;
}

}  // namespace

uint32_t x11DeliveredBits(uint32_t pixmapDepth) {
    return pixmapDepth <= MAX_TABLE_DEPTH ? pixmapDepth : 32;
}

// The caller must make sure that width * planes + 31 fits in 32 bits; planX10Load tests this
// first. For example, width 33 at 1 plane gives 64 / 32 = 2 units, or 8 bytes.
uint32_t x10LineLength(uint32_t width, uint32_t planes) {
    return ((width * planes + 31u) / 32u) * 4u;
}

Refusal planX11Load(const X11Header& h, LoadPlan* plan) {
    *plan = LoadPlan{};
    Refusal reason = validateX11Header(h);
    if (reason != Refusal::None) return reason;
    reason = planX11Rows(h, &plan->rows);
    if (reason != Refusal::None) return reason;
    reason = planX11Palette(h, plan);
    if (reason != Refusal::None) return reason;
    plan->generation = Generation::X11;
    plan->colourMapStart = h.header_size;
    plan->colourCount = h.ncolors;
    plan->entrySize = X11_ENTRY_SIZE;
    const RowPlan& rows = plan->rows;
    // Set for shallow images too when their palette is built from masks, even though their rows
    // keep plain pixel values.
    plan->pixels.used = rows.kind == RowKind::MapPixels ||
                        (rows.kind == RowKind::Planes && rows.planes > MAX_TABLE_DEPTH) ||
                        plan->palette == PaletteSource::Masks;
    plan->pixels.redMask = h.red_mask;
    plan->pixels.greenMask = h.green_mask;
    plan->pixels.blueMask = h.blue_mask;
    // An X server shows the pixels of these visuals through the colour map's components.
    plan->pixels.throughColourMap = isMaskVisual(h.visual_class) && h.ncolors != 0;
    return Refusal::None;
}

Refusal planX10Load(const X10Header& h, LoadPlan* plan) {
    *plan = LoadPlan{};
    const Refusal reason = validateX10Header(h);
    if (reason != Refusal::None) return reason;
    // A negative count is a colour map that cannot be had: nothing is asked of the kernel.
    if (h.window_ncolors < 0) return Refusal::NegativeColourCount;
    const auto colours = static_cast<uint32_t>(h.window_ncolors);
    if (colours != 0) {
        plan->palette = PaletteSource::ColourMap;
        // Unlike X11, the palette size here is the file's own colour count, not a power of two
        // from the depth.
        plan->paletteCount = colours;
    } else if (h.display_type == 0 || h.display_type == 1) {
        plan->palette = PaletteSource::Grey;
    } else if (h.display_type == 2 || h.display_type == 3) {
        plan->palette = PaletteSource::Fixed;
    } else {
        return Refusal::DisplayType;  // no palette can be made for other display types
    }
    const uint32_t planes = h.display_planes;  // 1 to 8 after validation
    plan->paletteBits = static_cast<int32_t>(planes);

    RowPlan& rows = plan->rows;
    const uint64_t start = uint64_t{h.header_size} + uint64_t{X10_ENTRY_SIZE} * colours;
    if (start > LIMIT_32) return Refusal::DataStartWraps;
    // The row's bits and the 31 that fill it up to whole units must not wrap 32 bits.
    if (uint64_t{h.pixmap_width} * planes + 31 > LIMIT_32) return Refusal::RowBitsWrap;
    const uint32_t line = x10LineLength(h.pixmap_width, planes);
    if (line > LIMIT_ROW) return Refusal::RowTooLong;
    rows.dataStart = static_cast<uint32_t>(start);
    rows.width = h.pixmap_width;
    rows.height = h.pixmap_height;
    rows.outBits = planes;
    rows.srcBits = planes;
    rows.outLength = line;
    if (h.pixmap_format == X10_Z_FORMAT) {
        rows.kind = RowKind::AsRead;
        rows.lineLength = line;
    } else {
        const uint32_t planeRow = x10LineLength(h.pixmap_width, 1);  // at most the row above
        if (!planeOffsetsFit(start, planes, h.pixmap_height, planeRow))
            return Refusal::PlaneOffsetsWrap;
        rows.kind = RowKind::Planes;
        rows.planes = planes;
        // The file's plane j supplies bit j of the pixel value, the reverse of XYPixmap.
        // normalisePlanes stays false from the cleared plan, so these plane rows are interleaved
        // as read.
        rows.planeOrder = PlaneOrder::LeastSignificantFirst;
        rows.lineLength = planeRow;
    }
    plan->generation = Generation::X10;
    plan->colourMapStart = h.header_size;
    plan->colourCount = colours;
    plan->entrySize = X10_ENTRY_SIZE;
    return Refusal::None;
}

void buildPlanPixelMap(const LoadPlan& plan, const uint8_t* colourMap, PixelMap* map) {
    const PixelSource& p = plan.pixels;
    // Pointer and count are passed together or not at all, so a null map never comes with a
    // nonzero count.
    const bool direct = p.throughColourMap && colourMap != nullptr;
    buildPixelMap(map, p.redMask, p.greenMask, p.blueMask, direct ? colourMap : nullptr,
                  direct ? plan.colourCount : 0);
}

}  // namespace xwd
