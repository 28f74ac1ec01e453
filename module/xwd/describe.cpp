/*
 * Answers an info request from the signature and the fixed header alone. describeFile uses the
 * first eight bytes to choose a generation, and the matching fill function reads the header again
 * from offset 0. The request's info is written only once the header has been read and converted,
 * so a failed call leaves it untouched.
 */
#include "xwd/describe.h"

#include "decode/row_plan.h"
#include "kernel/kernel_io.h"
#include "xwd/header.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace xwd {

namespace {

const char COMPRESSION_NONE[] = "None";

void storeCompressionName(ImageInfo* info) {
    // sizeof counts the terminating zero, so both this check and the copy below cover five bytes.
    static_assert(sizeof COMPRESSION_NONE <= sizeof info->compression, "name fits the field");
#if defined(_WIN32)
    lstrcpyA(info->compression, COMPRESSION_NONE);
#else
    for (unsigned i = 0; i < sizeof COMPRESSION_NONE; ++i) info->compression[i] = COMPRESSION_NONE[i];
#endif
}

void storeInfo(ImageInfo* info, int32_t format, uint32_t width, uint32_t height,
               int32_t bitsPerPixel, uint32_t dataSize) {
    info->format = format;
    info->width = static_cast<int32_t>(width);
    info->height = static_cast<int32_t>(height);
    info->bitsPerPixel = bitsPerPixel;
    info->fixedOne = 1;
    info->fixedZero = 0;
    info->dataSize = dataSize;
    storeCompressionName(info);
}

}  // namespace

int32_t fillInfoX11(InfoRequest* request) {
    // The buffer's size also tells readHeader which layout to convert, so it must be exactly the
    // fixed header size.
    uint8_t buffer[X11_HEADER_SIZE];
    const int32_t status = readHeader(buffer, sizeof buffer, request->fileHandle);
    if (status != STATUS_SUCCESS) return status;
    const X11Header h = x11HeaderFrom(buffer);
    // The reported bits follow from the depth, not from the file's bits_per_pixel, while the data
    // size below uses the file's own line length.
    const auto bits = static_cast<int32_t>(x11DeliveredBits(h.pixmap_depth));
    storeInfo(request->info, FORMAT_XWD_X11, h.pixmap_width, h.pixmap_height, bits,
              h.pixmap_height * h.bytes_per_line);  // wraps like the 32-bit field it fills
    return STATUS_SUCCESS;
}

int32_t fillInfoX10(InfoRequest* request) {
    uint8_t buffer[X10_HEADER_SIZE];
    const int32_t status = readHeader(buffer, sizeof buffer, request->fileHandle);
    if (status != STATUS_SUCCESS) return status;
    const X10Header h = x10HeaderFrom(buffer);
    // The load's own line length; the size wraps like the 32-bit field it fills.
    const uint32_t lineLength = x10LineLength(h.pixmap_width, h.display_planes);
    storeInfo(request->info, FORMAT_XWD_X10, h.pixmap_width, h.pixmap_height,
              static_cast<int32_t>(h.display_planes), lineLength * h.pixmap_height);
    return STATUS_SUCCESS;
}

int32_t describeFile(InfoRequest* request) {
    Generation generation = Generation::None;
    const int32_t status = readSignature(request->fileHandle, &generation);
    if (status != STATUS_SUCCESS) return status;
    // readSignature fails for Generation::None, so whatever is not X11 here is X10.
    return generation == Generation::X11 ? fillInfoX11(request) : fillInfoX10(request);
}

}  // namespace xwd
