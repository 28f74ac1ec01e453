// The save routines: one converted image at a time, owned by the session between the
// ConvertRoutine and the ReleaseRoutine; the routines catch every exception and an allocation
// failure returns STATUS_NO_MEMORY.
#include "xwdhost/routines.h"

#include <algorithm>
#include <cstring>

#include "xwdhost/status.h"

namespace xwdhost {

// Lives on the heap so that the pointers convert hands out stay valit when ownership moves into
// conv_; getRow later compares against these same addresses.
struct SaveSession::Conversion {
    ConvertedImage image{};
    ColourTable colours{};
    std::vector<uint8_t> rowBuffer;
};

namespace {
// The routines are static, so hostData[0] carries the session to them; a null result becomes
// STATUS_BAD_POINTER in each routine.
SaveSession* sessionOf(HostBitmap* bitmap) {
    return bitmap ? static_cast<SaveSession*>(bitmap->hostData[0]) : nullptr;
}
}  // namespace

SaveSession::SaveSession(SaveSource& source, SaveObserver* observer)
    : source_(source), observer_(observer) {}

// Defined here, where Conversion is complete, so that a conversion still held can be destroyed.
SaveSession::~SaveSession() = default;

// Stores the session's own address in the bitmap, so the session must stay where it is until the
// save returns.
void SaveSession::prepare() {
    bitmap.hostData[0] = this;
    request.bitmap = &bitmap;
    request.convert = convert;
    request.getRow = getRow;
    request.release = release;
}

int32_t SaveSession::run(FltSaveFn save) {
    prepare();
    return save(&request);
}

int32_t SaveSession::convert(HostBitmap* bitmap, ConvertedImage** image, int32_t depth,
                             uint32_t* flags, uint8_t** rowBuffer, int32_t rowCount,
                             int32_t hostParam1, int32_t hostParam2, ColourTable** colours) {
    try {
        SaveSession* s = sessionOf(bitmap);
        if (!s) return STATUS_BAD_POINTER;
        const ConvertCall call{bitmap,   image,      depth,      flags, rowBuffer,
                               rowCount, hostParam1, hostParam2, colours};
        int32_t status = STATUS_SUCCESS;
        // An observer returning false ends the call before the pointers are checked or the source
        // is asked.
        if (s->observer_ && !s->observer_->beforeConvert(call, status)) return status;
        // A second convert before release is refused: replacing conv_ would free the buffers the
        // first call handed out.
        if (!image || !rowBuffer || !colours || s->conv_) return STATUS_BAD_POINTER;
        auto conv = std::make_unique<Conversion>();
        status = s->source_.convert(depth, conv->image, conv->colours);
        if (status != STATUS_SUCCESS) return status;
        const size_t line = conv->image.bytesPerLine > 0 ? size_t(conv->image.bytesPerLine) : 0;
        // With 12 bytes per line and a minRowBuffer of 20 this gives 20 bytes; a negative line
        // length counts as 0, and one byte is the minimum.
        conv->rowBuffer.assign(std::max({line, s->minRowBuffer, size_t(1)}), 0);
        *image = &conv->image;
        *rowBuffer = conv->rowBuffer.data();
        *colours = &conv->colours;
        // Kept only once the source has succeeded, so a failed conversion leaves conv_ empty and
        // the caller's pointers unchanged.
        s->conv_ = std::move(conv);
        return s->observer_ ? s->observer_->afterConvert(call, status) : status;
    } catch (...) {
        return STATUS_NO_MEMORY;
    }
}

int32_t SaveSession::getRow(HostBitmap* bitmap, ConvertedImage* image, uint8_t* rowBuffer,
                            int32_t rowIndex, int32_t rowCount, uint32_t flags,
                            int32_t hostParam1, int32_t hostParam2, ColourTable* colours) {
    try {
        SaveSession* s = sessionOf(bitmap);
        if (!s) return STATUS_BAD_POINTER;
        const GetRowCall call{bitmap, image,      rowBuffer,  rowIndex, rowCount,
                              flags,  hostParam1, hostParam2, colours};
        int32_t status = STATUS_SUCCESS;
        if (s->observer_ && !s->observer_->beforeRow(call, status)) return status;
        const Conversion* conv = s->conv_.get();
        // The caller must pass back exactly what convert gave out; a call before convert or after
        // release fails here too.
        if (!conv || image != &conv->image || rowBuffer != conv->rowBuffer.data() ||
            colours != &conv->colours) {
            status = STATUS_BAD_POINTER;
        } else if (rowCount != 1 || rowIndex < 0 || rowIndex >= bitmap->height) {
            // One row per call, counted against the bitmap's height and not the image's: height 10
            // admits rows 0 to 9.
            status = kStatusRowOutOfRange;
        } else {
            status = s->source_.row(rowIndex, rowBuffer, conv->rowBuffer.size());
            // Counted before afterRow runs, so the status the observer returns does not change the
            // count.
            if (status == STATUS_SUCCESS) ++s->rowsGiven_;
        }
        return s->observer_ ? s->observer_->afterRow(call, status) : status;
    } catch (...) {
        return STATUS_NO_MEMORY;
    }
}

int32_t SaveSession::release(HostBitmap* bitmap, ConvertedImage** image, uint32_t* flags,
                             uint8_t** rowBuffer, ColourTable** colours) {
    SaveSession* s = sessionOf(bitmap);
    if (!s) return STATUS_BAD_POINTER;
    // Told before the reset, while the image and buffers still exist.
    if (s->observer_) s->observer_->beforeRelease(ReleaseCall{bitmap, image, flags, rowBuffer, colours});
    // Releasing again still succeeds but is not counted, as conv_ is already empty.
    if (s->conv_) ++s->releases_;
    s->conv_.reset();
    if (image) *image = nullptr;
    if (rowBuffer) *rowBuffer = nullptr;
    if (colours) *colours = nullptr;
    return STATUS_SUCCESS;
}

// Rounds a row up to whole 32-bit words: width 3 at 24 bits is 72 bits, (72 + 31) / 32 = 3 words,
// 12 bytes. The 64-bit product keeps large widths from overflowing.
size_t paddedRowBytes(int32_t width, int32_t bits) {
    const int64_t bytes = ((int64_t{width} * bits + 31) / 32) * 4;
    return bytes > 0 ? size_t(bytes) : 0;
}

// An onlyDepth of 0 accepts every depth, and a bytesPerLine of 0 is worked out from the depth
// asked for.
int32_t PreparedRows::convert(int32_t depth, ConvertedImage& image, ColourTable& table) {
    if (onlyDepth != 0 && depth != onlyDepth) return STATUS_BAD_BITS_PER_PIXEL;
    image.width = width;
    image.height = height;
    image.bytesPerLine = bytesPerLine != 0 ? bytesPerLine : int32_t(paddedRowBytes(width, depth));
    std::memcpy(table.entries, colours, sizeof table.entries);
    return STATUS_SUCCESS;
}

// Rows come from one block at stride intervals when data is set, else from separate vectors.
// Copies are cut to the buffer; a row past the end leaves it untouched and still succeeds.
// Negative indexes must be stopped by the caller, as getRow does.
int32_t PreparedRows::row(int32_t rowIndex, uint8_t* out, size_t bytes) {
    const size_t y = size_t(rowIndex);
    if (data != nullptr) {
        if (rowIndex < height) std::memcpy(out, data + y * stride, std::min(stride, bytes));
    } else if (y < rows.size()) {
        std::memcpy(out, rows[y].data(), std::min(rows[y].size(), bytes));
    }
    return STATUS_SUCCESS;
}

}  // namespace xwdhost
