#include "thread_host.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "xwdfilter/kernel_extras.h"

namespace reliability {

namespace {

uint64_t rowBytes(const ImageInfo& info) {
    return (uint64_t{static_cast<uint32_t>(info.width)} * static_cast<uint32_t>(info.bitsPerPixel) +
            7) /
           8;
}

int32_t keepRow(int32_t, HostBitmap* bitmap, uint8_t* row, int32_t flags, int32_t, int32_t,
                int32_t) {
    auto* image = static_cast<Decoded*>(bitmap->hostData[0]);
    image->rows.emplace_back(row, row + rowBytes(image->info));
    image->flags.push_back(flags);
    return 1;
}

struct SaveState {
    const Decoded* image;
    int32_t bytesPerLine;
    ConvertedImage converted;
    ColourTable colours;
    std::vector<uint8_t> rowBuffer;
};

SaveState* stateOf(HostBitmap* bitmap) { return static_cast<SaveState*>(bitmap->hostData[0]); }

int32_t convert(HostBitmap* bitmap, ConvertedImage** image, int32_t, uint32_t*, uint8_t** rowBuffer,
                int32_t, int32_t, int32_t, ColourTable** colours) {
    SaveState& s = *stateOf(bitmap);
    s.converted = ConvertedImage{};
    s.converted.width = s.image->info.width;
    s.converted.height = s.image->info.height;
    s.converted.bytesPerLine = s.bytesPerLine;
    s.rowBuffer.assign(static_cast<size_t>(s.bytesPerLine), 0);
    std::memset(&s.colours, 0, sizeof s.colours);
    if (s.image->paletteCount > 0)
        std::memcpy(s.colours.entries, s.image->palette.data(),
                    static_cast<size_t>(s.image->paletteCount) * 4);
    *image = &s.converted;
    *rowBuffer = s.rowBuffer.data();
    *colours = &s.colours;
    return 1;
}

int32_t getRow(HostBitmap* bitmap, ConvertedImage*, uint8_t* rowBuffer, int32_t rowIndex, int32_t,
               uint32_t, int32_t, int32_t, ColourTable*) {
    const SaveState& s = *stateOf(bitmap);
    const std::vector<uint8_t>& row = s.image->rows.at(static_cast<size_t>(rowIndex));
    std::memcpy(rowBuffer, row.data(), row.size());
    return 1;
}

int32_t release(HostBitmap*, ConvertedImage** image, uint32_t*, uint8_t** rowBuffer,
                ColourTable** colours) {
    *image = nullptr;
    *rowBuffer = nullptr;
    *colours = nullptr;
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
    const int32_t file = krnOpen(path.c_str(), KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION);
    if (file < 0) {
        image.infoStatus = STATUS_OPEN_FAILED;
    } else {
        InfoRequest request{};
        request.fileHandle = file;
        request.info = &image.info;
        image.infoStatus = fltInfo(&request);
        krnClose(file);
    }
    HostBitmap bitmap{};
    bitmap.hostData[0] = &image;
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = keepRow;
    image.status = fltLoad(&request);
    if (bitmap.palette != nullptr) {
        image.palette.resize(256 * 4);
        image.paletteCount = krnPaletteEntries(bitmap.palette, image.palette.data());
        image.palette.resize(static_cast<size_t>(image.paletteCount) * 4);
        krnPaletteFree(bitmap.palette);
    }
    return image;
}

int32_t save(const std::string& path, const Decoded& image, int32_t format) {
    const int32_t bits = image.info.bitsPerPixel;
    const uint64_t least = rowBytes(image.info);
    const uint64_t padded =
        ((uint64_t{static_cast<uint32_t>(image.info.width)} * bits + 31) / 32) * 4;
    SaveState state{
        &image, static_cast<int32_t>(format == FORMAT_XWD_X10 ? padded : least), {}, {}, {}};
    HostBitmap bitmap{};
    bitmap.height = static_cast<int32_t>(image.rows.size());
    bitmap.bitsPerPixel = bits;
    bitmap.hostData[0] = &state;
    SaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.bitsPerPixel = bits;
    request.format = format;
    request.convert = convert;
    request.release = release;
    request.getRow = getRow;
    return fltSave(&request);
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

}  // namespace reliability
