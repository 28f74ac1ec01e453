#include "test_saver.h"

#include <algorithm>
#include <cstring>

#include "faultkernel.h"

namespace testing_xwd {

namespace {

struct SaveState {
    const SaveSource* source;
    const SaveOptions* options;
    SaveRun* run;
    ConvertedImage image{};
    ColourTable colours{};
    std::vector<uint8_t> rowBuffer;
};

SaveState* stateOf(HostBitmap* bitmap) { return static_cast<SaveState*>(bitmap->hostData[0]); }

int32_t convert(HostBitmap* bitmap, ConvertedImage** image, int32_t bits, uint32_t* flags,
                uint8_t** rowBuffer, int32_t rowCount, int32_t, int32_t, ColourTable** colours) {
    SaveState* s = stateOf(bitmap);
    s->run->calls.push_back("convert");
    s->run->convertDepth = bits;
    s->run->rowCountArgs.push_back(rowCount);
    if (s->options->clearFlagInConvert) *flags &= ~SAVE_FLAG_CONVERTED;
    if (s->options->convertResult < 1) return s->options->convertResult;
    s->image.width = s->source->width;
    s->image.height = s->options->convertedHeight >= 0 ? s->options->convertedHeight : s->source->height;
    s->image.bytesPerLine = s->source->bytesPerLine != 0 ? s->source->bytesPerLine
                                                        : static_cast<int32_t>(paddedStride(s->source->width, bits));
    s->rowBuffer.assign(static_cast<size_t>(std::max(s->image.bytesPerLine, 16)), 0);
    std::memcpy(s->colours.entries, s->source->colours, sizeof s->colours.entries);
    *image = &s->image;
    *rowBuffer = s->rowBuffer.data();
    *colours = &s->colours;
    return s->options->convertResult;
}

int32_t getRow(HostBitmap* bitmap, ConvertedImage* image, uint8_t* rowBuffer, int32_t row,
               int32_t rowCount, uint32_t flags, int32_t, int32_t, ColourTable* colours) {
    SaveState* s = stateOf(bitmap);
    s->run->calls.push_back("row " + std::to_string(row));
    s->run->rowCountArgs.push_back(rowCount);
    s->run->flagsSeen.push_back(flags);
    if (image != &s->image || colours != &s->colours || rowBuffer != s->rowBuffer.data()) return -99;
    const int32_t result = s->options->getRowResult ? s->options->getRowResult(row) : 1;
    if (result == 1 && row >= 0 && row < static_cast<int32_t>(s->source->rows.size())) {
        const auto& src = s->source->rows[static_cast<size_t>(row)];
        std::memcpy(rowBuffer, src.data(), std::min(src.size(), s->rowBuffer.size()));
    }
    return result;
}

int32_t release(HostBitmap* bitmap, ConvertedImage** image, uint32_t*, uint8_t** rowBuffer,
                ColourTable** colours) {
    SaveState* s = stateOf(bitmap);
    s->run->calls.push_back("release");
    s->run->releaseSawNulls = *image == nullptr && *rowBuffer == nullptr && *colours == nullptr;
    s->run->openFilesAtRelease = fkOutstandingFiles();
    *image = nullptr;
    *rowBuffer = nullptr;
    *colours = nullptr;
    return 1;
}

}  // namespace

uint32_t paddedStride(int32_t width, int32_t bits) {
    return static_cast<uint32_t>(((static_cast<int64_t>(width) * bits + 31) / 32) * 4);
}

SaveRun saveImage(const std::string& path, int32_t format, int32_t requestedBits,
                  const SaveSource& source, const SaveOptions& options) {
    SaveRun run;
    SaveState state{&source, &options, &run, {}, {}, {}};
    HostBitmap bitmap{};
    bitmap.height = source.height;
    bitmap.bitsPerPixel = source.hostBits;
    bitmap.rowOrder = source.rowOrder;
    bitmap.hostData[0] = &state;
    SaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.bitsPerPixel = requestedBits;
    request.format = format;
    request.flags = 0x1;
    request.convert = convert;
    request.getRow = getRow;
    request.release = release;
    run.status = fltSave(&request);
    run.flagsAfter = request.flags;
    return run;
}

}  // namespace testing_xwd
