// The PNG writer: the smallest lossless colour type for the pixels, libpng's per-row filter
// choice, and deflate in pieces of a few dozen rows compressed by worker threads and joined
// into one zlib stream. The bytes written depend on the pixels and the level only, never on
// the number of threads. Its stages: host/png_writer/stages.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xwdhost/bitmap.h"
#include "xwdhost/row_gate.h"
#include "xwdhost/status.h"

namespace xwdhost {

// The compressor behind the pieces. Default: libdeflate, the faster at the same size, except
// for pictures whose sample pieces zlib deflates clearly smaller at levels 6 and 7 (some very
// compressible ones, where libdeflate's search finds few matches); zlib is also there where
// libdeflate is not, and for tests.
enum class PngDeflater { Default, Libdeflate, Zlib };

struct PngWriteOptions {
    // Chosen on the picture set of docs/benchmarks.md (screenshots, photographs, renders,
    // gradients): the lowest that keeps grey desktops within 1 % of libpng at level 7; lower
    // levels make photographs larger for less time, none meets both goals on every picture.
    static constexpr int kDefaultLevel = 7;
    int level = kDefaultLevel;  // 0 (stored, fastest) to 9 (smallest), as zlib's levels
    int threads = 0;            // worker threads; 0: the cores this process may run on
    PngDeflater deflater = PngDeflater::Default;
    int rowsPerPiece = 0;       // rows deflated as one piece; 0: by the row size (tests set it)
    size_t idatLimit = 0;       // most bytes of pieces in one IDAT chunk; 0: 1 GiB (tests set it)
    // The bitmap is still being loaded on another thread: its size, and each row, are read only
    // once the gate says they are there (the pieces and their order stay as they are, so the
    // bytes are those of a loaded bitmap). A load that ends without them fails the write.
    RowGate* rows = nullptr;
};

// The colour types the writer uses, by their numbers in IHDR.
enum class PngColourType : uint8_t { Grey = 0, Rgb = 2, Palette = 3 };

// What the writer chooses for a bitmap, for the curious and for tests.
struct PngLayout {
    PngColourType colourType = PngColourType::Grey;
    int bitDepth = 8;    // 1, 2, 4 or 8
    std::vector<Rgb> palette;  // colour type 3: in index order
};

// The layout: grey when every pixel is grey, at the smallest depth whose levels hold every
// grey present; a palette (sorted by colour) of the smallest depth when there are at most 256
// colours; RGB otherwise. Of grey and palette, the one of fewer bits per pixel, grey on a tie.
PngLayout choosePngLayout(const Bitmap& bitmap);

// The PNG file in memory, in choosePngLayout's layout whatever the bitmap's own (an indexed
// bitmap of few colours may become grey, a colour one a palette).
Status encodePng(const Bitmap& bitmap, std::vector<uint8_t>& out, const PngWriteOptions& options = {});
// The PNG file written to `path` (created or truncated), with the messages of writeFile.
Status writePngFile(const Bitmap& bitmap, const std::string& path, const PngWriteOptions& options);

// The cores this process may run on (its CPU affinity where the system tells it).
int availableCores();

// True when the build has libdeflate.
bool pngHasLibdeflate();

}  // namespace xwdhost
