// How far an image reaches in a stream, judged from the bytes read so far: what lets a pipe be
// read only as far as its own header says (XWD: header, colour map and every plane's rows;
// raw Netpbm: header and samples; plain Netpbm: its samples counted; PNG: its chunks up to
// IEND), so that an endless or oversized input costs no more than the picture it describes,
// and what follows it stays in the stream. Each answer asks for no byte past the image: the
// least that the image can still take (one byte at a time for a short Netpbm header), except
// after a Netpbm header of more than 4 KiB.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xwdhost/file_type.h"

namespace xwdhost {

struct Extent {
    enum Kind {
        More,     // read on: to `bytes` in all when it is above what was read, else a block more
        Ends,     // the image ends at `bytes`; what follows is not its own
        Unsized,  // the bytes cannot be sized (a malformed header): stop, the decoder says why
    };
    Kind kind = More;
    uint64_t bytes = 0;
    bool final = false;  // More: `bytes` is where the image ends, not only what the next step needs
    // The picture's size as soon as the header gives it (0 until then), for the pixel limit.
    uint64_t width = 0, height = 0;
    // Where the walk over the bytes stands, for the next call on the same stream (PNG: the
    // next chunk; plain Netpbm: after the last sample known whole); start at 0.
    uint64_t resume = 0;
    uint64_t counted = 0;  // plain Netpbm: the samples before `resume`
};

// `data` holds the first `size` bytes of an image of `type` (XWD, PNG or a Netpbm type);
// `at` is the previous call's answer on the same stream (or a default Extent). With
// `headerOnly`, an XWD image ends after its header and colour map (what the module reads
// before any row; when they would pass 16 MiB, after what `info` shows: the fixed header and
// the window name's first kWindowNameCap + 1 bytes); the other types after their header.
Extent imageExtent(FileType type, const uint8_t* data, size_t size, bool headerOnly,
                   const Extent& at = {});

// The per-type parts (Netpbm's reads its own header reader, netpbm.cpp).
Extent xwdExtent(const uint8_t* data, size_t size, bool headerOnly);
Extent pngExtent(const uint8_t* data, size_t size, bool headerOnly, const Extent& at);
Extent netpbmExtent(const uint8_t* data, size_t size, bool headerOnly, const Extent& at = {});

// Bytes a piped input may take under a pixel limit (0: kDefaultPixelLimit): 16 bytes a pixel
// (16-bit RGBA is 8; plain Netpbm text and padding take more) and 64 MiB for headers, colour
// maps and metadata. An input whose header asks for more is refused before it is read.
uint64_t streamByteLimit(uint64_t maxPixels);

}  // namespace xwdhost
