// XWD to XWD without a bitmap, where the save takes the loaded rows as they are.
#pragma once

#include <cstdint>
#include <string>

#include "xwdhost/host.h"
#include "xwdhost/status.h"

namespace xwdhost {

// Whether transcodeXwd streams an XWD file that fltInfo described as `info` to an XWD file
// of `format` (FORMAT_XWD_X11 or FORMAT_XWD_X10) at `bitsPerPixel` (0: defaultDepth's choice):
// true where the save takes the loaded rows as they are, which is 32-bit rows saved as X11 at
// 16, 24 or 32 bits. Indexed rows are not streamed: the palette the bitmap gets, and so the
// default depth, depends on the largest index in the whole image.
bool transcodesXwd(const ImageInfo& info, int32_t format, int32_t bitsPerPixel);
// Where transcodesXwd allows it, fltLoad on a thread of its own hands its rows through a queue
// of a few rows to the fltSave on the calling thread, which writes a temporary beside `output`,
// renamed over it on success. Elsewhere, or should the module deliver rows out of order or ask
// for another depth, the file goes through a bitmap (load() then save()). Either way the bytes
// are those of save() of load()'s bitmap and the statuses those of load() then save(): the
// input's failures come first (`inputFailed` true; the input is read to its end even when the
// output fails), then the output's; a failure leaves no output. `progress` counts the rows
// saved.
Status transcodeXwd(const std::string& input, const ImageInfo& info, const std::string& output,
                    int32_t format, int32_t bitsPerPixel, bool& inputFailed,
                    const Progress& progress = {}, bool lengthChecked = false);

}  // namespace xwdhost
