// The two kernel calls around the module's that every host makes: open a file for fltInfo,
// take the palette a load left. In a file of their own, so that a program whose kernel has no
// palette extras (the fuzzers' in-memory kernel) links the save routines without them.
#include <algorithm>

#include "xwdfilter/kernel_extras.h"
#include "xwdhost/routines.h"

namespace xwdhost {

int32_t infoOfFile(FltInfoFn info, const char* path, ImageInfo& out) {
    const int32_t file = krnOpen(path, KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION);
    if (file < 0) return STATUS_OPEN_FAILED;
    InfoRequest request{};
    request.fileHandle = file;
    request.info = &out;
    const int32_t status = info(&request);
    krnClose(file);
    return status;
}

int32_t takePalette(HostBitmap& bitmap, std::vector<uint8_t>& table) {
    table.clear();
    if (bitmap.palette == nullptr) return -1;
    table.resize(256 * 4);
    const int32_t n = std::clamp(krnPaletteEntries(bitmap.palette, table.data()), 0, 256);
    table.resize(size_t(n) * 4);
    krnPaletteFree(bitmap.palette);
    bitmap.palette = nullptr;
    return n;
}

}  // namespace xwdhost
