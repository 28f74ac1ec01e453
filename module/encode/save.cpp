#include "encode/save.h"

#include "kernel/kernel_io.h"

namespace xwd {

namespace {

bool validBits(int32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

constexpr int32_t MAX_TABLE_BITS = 8;
// Colour files hold 24 bits of colour, no alpha, in 32-bit pixels, as an X server's 24-bit
// visual stores them; a depth of 32 would ask a viewer for a 32-bit visual that many servers
// lack.
constexpr uint32_t X11_DIRECT_DEPTH = 24;
constexpr uint32_t X11_DIRECT_BITS = 32;
constexpr uint32_t X10_MAX_PLANES = 8;
constexpr uint32_t X10_GREY_DISPLAY = 1;
constexpr uint32_t X10_COLOUR_DISPLAY = 3;

// Owns the file from creation to closing.
int32_t writeFile(SaveRequest* request, const SavePlan& plan, ColourTable* colours,
                  ConvertedImage* image, uint8_t* rowBuffer) {
    const OpenFile file(krnOpen(request->fileName, KRN_OPEN_WRITE_FLAGS, KRN_OPEN_WRITE_PERMISSION));
    if (!file.isOpen()) return STATUS_CREATE_FAILED;
    seekTo(file.handle(), 0);
    int32_t status = plan.generation == Generation::X11 ? writeX11Header(plan, file.handle())
                                                        : writeX10Header(plan, file.handle());
    if (status >= 1) status = writeColourMap(plan, file.handle(), colours);
    if (status >= 1) status = writeRows(request, plan, file.handle(), colours, image, rowBuffer);
    return status;
}

}  // namespace

int32_t planSave(const SaveRequest& request, SavePlan* plan) {
    *plan = SavePlan{};
    const int32_t bits = request.bitsPerPixel;
    if (!validBits(bits)) return STATUS_BAD_BITS_PER_PIXEL;
    const bool table = bits <= MAX_TABLE_BITS;
    const auto tableBits = static_cast<uint32_t>(bits);
    if (request.format == FORMAT_XWD_X11) {
        plan->generation = Generation::X11;
        plan->direct = !table;
        plan->convertDepth = table ? bits : static_cast<int32_t>(X11_DIRECT_BITS);
        plan->depth = table ? tableBits : X11_DIRECT_DEPTH;
        plan->bitsPerPixel = table ? tableBits : X11_DIRECT_BITS;
        plan->visual = bits == 1 ? GRAY_SCALE : table ? PSEUDO_COLOR : TRUE_COLOR;
        plan->headerSize = X11_SAVED_HEADER_SIZE;
        plan->colourCount = table ? 1u << tableBits : 0;
        plan->entrySize = X11_ENTRY_SIZE;
    } else {
        plan->generation = Generation::X10;
        plan->convertDepth = table ? bits : static_cast<int32_t>(X10_MAX_PLANES);
        plan->depth = table ? tableBits : X10_MAX_PLANES;
        plan->bitsPerPixel = plan->depth;
        plan->visual = bits == 1 ? X10_GREY_DISPLAY : X10_COLOUR_DISPLAY;
        plan->headerSize = X10_SAVED_HEADER_SIZE;
        plan->colourCount = 1u << plan->depth;
        plan->entrySize = X10_ENTRY_SIZE;
    }
    plan->dataOffset = plan->headerSize + plan->entrySize * plan->colourCount;
    return STATUS_SUCCESS;
}

void describeImage(SavePlan* plan, const ConvertedImage& image) {
    plan->width = static_cast<uint32_t>(image.width);
    plan->height = static_cast<uint32_t>(image.height);
    plan->rowLength = image.bytesPerLine;
    plan->lineLength = plan->direct ? plan->width * 4 : static_cast<uint32_t>(image.bytesPerLine);
}

int32_t writeRows(SaveRequest* request, const SavePlan& plan, int32_t file, ColourTable* colours,
                  ConvertedImage* image, uint8_t* rowBuffer) {
    // The ConvertRoutine had the address of flags and may have cleared the bit.
    request->flags |= SAVE_FLAG_CONVERTED;
    seekTo(file, plan.dataOffset);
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
        const int32_t status = writeExact(file, rowBuffer, static_cast<uint32_t>(plan.rowLength));
        if (status != STATUS_SUCCESS) return status;
    }
    return STATUS_SUCCESS;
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
    // A depth that cannot be written is refused before anything is converted or created, so
    // that an existing file of that name keeps its bytes.
    SavePlan plan;
    int32_t status = planSave(*request, &plan);
    if (status == STATUS_SUCCESS) {
        status = request->convert(bitmap, &image, plan.convertDepth, &request->flags, &rowBuffer,
                                  1, request->hostParam1, request->hostParam2, &colours);
        if (status >= 1) {
            describeImage(&plan, *image);
            status = writeFile(request, plan, colours, image, rowBuffer);
            if (status >= 1) status = STATUS_SUCCESS;
        }
    }
    request->release(bitmap, &image, &request->flags, &rowBuffer, &colours);
    return status;
}

}  // namespace xwd
