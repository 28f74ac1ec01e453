// The row decoders: Z-format and bitmap lines, and plane-separated (XY) images, each carrying
// out the rows of a load plan.
#pragma once

#include "decode/row_plan.h"
#include "xwdfilter/xwdfilter.h"

namespace xwd {

// Hands one row to the host with its row flags; returns the callback's result.
int32_t deliverRow(const LoadRequest* request, uint8_t* row, uint32_t rowIndex, uint32_t height);

// Reads the lines one after another from where the file stands, into lineBuffer
// (plan.lineLength bytes), and delivers each in the host's layout. pixelMap serves
// RowKind::MapPixels.
int32_t decodeZRows(const RowPlan& plan, const PixelMap& pixelMap, int32_t file,
                    const LoadRequest* request, uint8_t* lineBuffer);

// Finds every plane row itself, from plan.dataStart, in plan.planeOrder, and keeps its own
// buffers. pixelMap serves images of more than 8 planes.
int32_t decodePlanes(const RowPlan& plan, const PixelMap& pixelMap, int32_t file,
                     const LoadRequest* request);

// Interleaves one row of each plane into pixels of `planes` (1 to 8) bits packed from the
// most significant bit of output byte 0. planeTable[k] supplies bit k of every pixel value.
int32_t interleavePlanes(uint8_t planes, uint8_t* output, int32_t outputLength,
                         uint8_t* const* planeTable, int32_t planeRowLength, int32_t passes);

}  // namespace xwd
