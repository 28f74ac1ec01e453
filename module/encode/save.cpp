#include "encode/save.h"

#include "kernel/kernel_io.h"

namespace xwd {

namespace {

bool validBits(int32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

using HeaderWriter = int32_t (*)(const SaveRequest*, const ConvertedImage*, int32_t);
using ColourMapWriter = int32_t (*)(const SaveRequest*, int32_t, const ColourTable*);

// The body shared by both generations: it owns the file from creation to closing.
int32_t saveImage(SaveRequest* request, int32_t rowLength, ColourTable* colours,
                  ConvertedImage* image, uint8_t* rowBuffer, HeaderWriter writeHeader,
                  ColourMapWriter writeColourMap, uint32_t imageDataOffset) {
    const int32_t file =
        krnOpen(request->fileName, KRN_OPEN_WRITE_FLAGS, KRN_OPEN_WRITE_PERMISSION);
    if (file < 0) return STATUS_CREATE_FAILED;
    seekTo(file, 0);
    int32_t status = writeHeader(request, image, file);
    if (status >= 1) status = writeColourMap(request, file, colours);
    if (status >= 1)
        status = writeRows(request, rowLength, file, colours, image, imageDataOffset, rowBuffer);
    krnClose(file);
    return status >= 1 ? STATUS_SUCCESS : status;
}

}  // namespace

int32_t writeRows(SaveRequest* request, int32_t rowLength, int32_t file, ColourTable* colours,
                  ConvertedImage* image, uint32_t imageDataOffset, uint8_t* rowBuffer) {
    // The ConvertRoutine had the address of flags and may have cleared the bit.
    request->flags |= SAVE_FLAG_CONVERTED;
    seekTo(file, imageDataOffset);
    HostBitmap* bitmap = request->bitmap;
    const int32_t height = bitmap->height;
    if (height <= 0) return STATUS_SUCCESS;  // no rows, also for a negative height
    const bool bottomUp = bitmap->rowOrder == ROW_ORDER_BOTTOM_UP;
    const int32_t end = bottomUp ? -1 : height;
    const int32_t step = bottomUp ? -1 : 1;
    for (int32_t row = bottomUp ? height - 1 : 0; row != end; row += step) {
        const int32_t result = request->getRow(bitmap, image, rowBuffer, row, 1, request->flags,
                                               request->hostParam1, request->hostParam2, colours);
        if (result != 1) return result;
        // A negative row length can never be written; it must not reach the kernel as a
        // count of 2^31 or more, which would read past the host's row buffer.
        const int32_t status = writeExact(file, rowBuffer, static_cast<uint32_t>(rowLength));
        if (status != STATUS_SUCCESS) return status;
    }
    return STATUS_SUCCESS;
}

int32_t saveX11Image(SaveRequest* request, int32_t rowLength, ColourTable* colours,
                     ConvertedImage* image, uint8_t* rowBuffer) {
    const uint32_t offset = X11_SAVED_HEADER_SIZE + 12 * x11ColourCount(request->bitsPerPixel);
    return saveImage(request, rowLength, colours, image, rowBuffer, writeX11Header,
                     writeX11ColourMap, offset);
}

int32_t saveX10Image(SaveRequest* request, int32_t rowLength, ColourTable* colours,
                     ConvertedImage* image, uint8_t* rowBuffer) {
    const uint32_t offset = X10_SAVED_HEADER_SIZE + 8 * x10ColourCount(request->bitsPerPixel);
    return saveImage(request, rowLength, colours, image, rowBuffer, writeX10Header,
                     writeX10ColourMap, offset);
}

int32_t saveFile(SaveRequest* request) {
    if (!validBits(request->bitmap->bitsPerPixel)) return STATUS_BAD_BITS_PER_PIXEL;
    request->flags |= SAVE_FLAG_CONVERTED;
    ConvertedImage* image = nullptr;
    uint8_t* rowBuffer = nullptr;
    ColourTable* colours = nullptr;
    HostBitmap* bitmap = request->bitmap;
    const int32_t format = request->format;
    if (format != FORMAT_XWD_X10 && format != FORMAT_XWD_X11) {
        request->release(bitmap, &image, &request->flags, &rowBuffer, &colours);
        return STATUS_SUCCESS;
    }
    const int32_t requested = request->bitsPerPixel;
    const int32_t depth = requested <= 8 ? requested : format == FORMAT_XWD_X10 ? 8 : 32;
    int32_t status = request->convert(bitmap, &image, depth, &request->flags, &rowBuffer, 1,
                                      request->hostParam1, request->hostParam2, &colours);
    if (status >= 1) {
        const int32_t rowLength = image->bytesPerLine;
        status = format == FORMAT_XWD_X10
                     ? saveX10Image(request, rowLength, colours, image, rowBuffer)
                     : saveX11Image(request, rowLength, colours, image, rowBuffer);
        if (status >= 1) status = STATUS_SUCCESS;
    }
    request->release(bitmap, &image, &request->flags, &rowBuffer, &colours);
    return status;
}

}  // namespace xwd
