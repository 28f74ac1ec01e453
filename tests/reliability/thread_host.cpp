/*
 * Decodes an image file into a Decoded and writes one back through the filter's entry points, so
 * that results can be compared field by field. decode probes first and loads second, with keepRow
 * collecting each delivered row; save turns the same structure back into the rows, palette and
 * request that fltSave takes.
 */
#include "thread_host.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "xwdhost/routines.h"

namespace reliability {

namespace {

// Rounds a row's bits up to whole bytes, multiplying in 64 bits so that a large width cannot wrap:
// 9 pixels of 1 bit give (9 + 7) / 8 = 2.
uint64_t rowBytes(const ImageInfo& info) {
    return (uint64_t{static_cast<uint32_t>(info.width)} * static_cast<uint32_t>(info.bitsPerPixel) +
            7) /
           8;
}

int32_t keepRow(int32_t, HostBitmap* bitmap, uint8_t* row, int32_t flags, int32_t, int32_t,
                int32_t) {
    // The row length comes from the probed info, so decode has to fill that before it starts the
    // load.
    auto* image = static_cast<Decoded*>(bitmap->hostData[0]);
    image->rows.emplace_back(row, row + rowBytes(image->info));
    image->flags.push_back(flags);
    return 1;
}

}  // namespace

bool Decoded::operator==(const Decoded& o) const {
    return infoStatus == o.infoStatus && std::memcmp(&info, &o.info, sizeof info) == 0 &&
           status == o.status && rows == o.rows && flags == o.flags &&
           paletteCount == o.paletteCount && palette == o.palette;
}

Decoded decode(const std::string& path) {
    Decoded image;
    image.infoStatus = xwdhost::infoOfFile(fltInfo, path.c_str(), image.info);
    HostBitmap bitmap{};
    // keepRow finds its image through this slot, so it is set before fltLoad runs.
    bitmap.hostData[0] = &image;
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = keepRow;
    image.status = fltLoad(&request);
    image.paletteCount = xwdhost::takePalette(bitmap, image.palette);
    return image;
}

int32_t save(const std::string& path, const Decoded& image, int32_t format) {
    const int32_t bits = image.info.bitsPerPixel;
    xwdhost::PreparedRows rows;
    rows.width = image.info.width;
    rows.height = image.info.height;
    // X10 rows are padded to 32-bit units; X11 rows are saved as they were delivered.
    rows.bytesPerLine = static_cast<int32_t>(format == FORMAT_XWD_X10
                                                 ? xwdhost::paddedRowBytes(image.info.width, bits)
                                                 : rowBytes(image.info));
    rows.rows = image.rows;
    // A count of -1 (no palette) or 0 copies nothing; otherwise each entry takes 4 bytes.
    if (image.paletteCount > 0)
        std::memcpy(rows.colours, image.palette.data(), static_cast<size_t>(image.paletteCount) * 4);
    xwdhost::SaveSession session(rows);
    // Counts the rows held, which are fewer than info.height after a load that stopped early.
    session.bitmap.height = static_cast<int32_t>(image.rows.size());
    session.bitmap.bitsPerPixel = bits;
    session.request.fileName = path.c_str();
    session.request.bitsPerPixel = bits;
    session.request.format = format;
    return session.run(fltSave);
}

// A file that cannot be opened yields an empty vector, not an error.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

}  // namespace reliability
