// The routines a host hands fltSave (convert, getRow, release) and the one fltSave call around
// them, for every program that saves through the module: xwdtool's bitmaps, the tests' and
// benchmarks' prepared rows, the fuzzers. What is saved comes from a SaveSource; a
// SaveObserver sees every call with the module's arguments and may change its result, which is
// how test hosts record the protocol and inject failures.
//
// Kernel-free: the save routines allocate on the C++ heap and call no krn* function; infoOfFile
// and takePalette call the kernel ABI, bound to whichever kernel the program links (reference,
// fault-injecting, in-memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "xwdfilter/xwdfilter.h"

namespace xwdhost {

// A picture as the module asks for it: converted to one depth, handed out row by row.
class SaveSource {
public:
    virtual ~SaveSource() = default;
    // The conversion to `depth` bits per pixel, as the module asks for it. Sets the image's
    // width, height and bytesPerLine and the colour table (both zero on entry); returns the
    // status the ConvertRoutine gives (STATUS_SUCCESS, or a refusal that converts nothing).
    virtual int32_t convert(int32_t depth, ConvertedImage& image, ColourTable& colours) = 0;
    // Stored row `rowIndex` (of a bottom-up bitmap, counted from its bottom row) into `row`,
    // `bytes` bytes that hold the previous row's on entry; returns the GetRowRoutine's status.
    virtual int32_t row(int32_t rowIndex, uint8_t* row, size_t bytes) = 0;
};

// The module's arguments of each routine call, as it passed them.
struct ConvertCall {
    HostBitmap* bitmap;
    ConvertedImage** image;
    int32_t bitsPerPixel;
    uint32_t* flags;
    uint8_t** rowBuffer;
    int32_t rowCount;
    int32_t hostParam1, hostParam2;
    ColourTable** colours;
};
struct GetRowCall {
    HostBitmap* bitmap;
    ConvertedImage* image;
    uint8_t* rowBuffer;
    int32_t rowIndex;
    int32_t rowCount;
    uint32_t flags;
    int32_t hostParam1, hostParam2;
    ColourTable* colours;
};
struct ReleaseCall {
    HostBitmap* bitmap;
    ConvertedImage** image;
    uint32_t* flags;
    uint8_t** rowBuffer;
    ColourTable** colours;
};

// Every hook is optional. A "before" hook that returns false ends the call with `status`
// before the routine does anything; an "after" hook gives the status returned.
class SaveObserver {
public:
    virtual ~SaveObserver() = default;
    virtual bool beforeConvert(const ConvertCall&, int32_t& /*status*/) { return true; }
    // After a conversion that succeeded: the outputs are set.
    virtual int32_t afterConvert(const ConvertCall&, int32_t status) { return status; }
    virtual bool beforeRow(const GetRowCall&, int32_t& /*status*/) { return true; }
    // After the source filled the row (or the routine refused the call).
    virtual int32_t afterRow(const GetRowCall&, int32_t status) { return status; }
    // Before the converted image is freed and the pointers cleared.
    virtual void beforeRelease(const ReleaseCall&) {}
};

// One save: the HostBitmap and SaveRequest the module gets, the routines' state, and the
// converted image between convert and release. Fill bitmap (height, bitsPerPixel, rowOrder)
// and request (fileName, bitsPerPixel, format, flags, host parameters), then run().
class SaveSession {
public:
    explicit SaveSession(SaveSource& source, SaveObserver* observer = nullptr);
    ~SaveSession();  // frees a conversion that no release freed
    SaveSession(const SaveSession&) = delete;
    SaveSession& operator=(const SaveSession&) = delete;

    HostBitmap bitmap{};
    SaveRequest request{};
    // The row buffer holds at least this many bytes (bytesPerLine, and at least 1, otherwise).
    size_t minRowBuffer = 0;

    // Points hostData[0] at the session and the request at the bitmap and the routines;
    // run() does it too. For callers that snapshot the records before the call.
    void prepare();
    // prepare(), then save(&request); the module's status.
    int32_t run(FltSaveFn save);

    int32_t releases() const { return releases_; }  // releases that freed a conversion
    int32_t rowsGiven() const { return rowsGiven_; }  // rows the source gave with success

    // The routines, as the module calls them; they find the session in hostData[0].
    static int32_t convert(HostBitmap* bitmap, ConvertedImage** image, int32_t bitsPerPixel,
                           uint32_t* flags, uint8_t** rowBuffer, int32_t rowCount,
                           int32_t hostParam1, int32_t hostParam2, ColourTable** colours);
    static int32_t getRow(HostBitmap* bitmap, ConvertedImage* image, uint8_t* rowBuffer,
                          int32_t rowIndex, int32_t rowCount, uint32_t flags, int32_t hostParam1,
                          int32_t hostParam2, ColourTable* colours);
    static int32_t release(HostBitmap* bitmap, ConvertedImage** image, uint32_t* flags,
                           uint8_t** rowBuffer, ColourTable** colours);

private:
    struct Conversion;
    SaveSource& source_;
    SaveObserver* observer_;
    std::unique_ptr<Conversion> conv_;
    int32_t releases_ = 0;
    int32_t rowsGiven_ = 0;
};

// Rows already in the layout of the conversion depth, for tests, benchmarks and fuzzers: one
// row per stored row (rows past the end are left as they are), a colour table, and the
// converted image's geometry.
struct PreparedRows : SaveSource {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerLine = 0;  // 0: ((width x depth + 31) / 32) x 4 for the depth asked
    int32_t onlyDepth = 0;     // other than 0: any other depth is refused (bad bits per pixel)
    // The rows, each a whole row or `stride` bytes apart in `data` when stride is not 0.
    std::vector<std::vector<uint8_t>> rows;
    const uint8_t* data = nullptr;
    size_t stride = 0;
    uint8_t colours[256][4] = {};  // blue, green, red, the host's byte

    int32_t convert(int32_t depth, ConvertedImage& image, ColourTable& table) override;
    int32_t row(int32_t rowIndex, uint8_t* row, size_t bytes) override;
};

// Bytes of a row of `width` pixels of `bits` each, padded to 32-bit units.
size_t paddedRowBytes(int32_t width, int32_t bits);

// fltInfo on a file opened through the kernel the program links; STATUS_OPEN_FAILED when it
// cannot be opened.
int32_t infoOfFile(FltInfoFn info, const char* path, ImageInfo& out);

// The palette a load left in `bitmap`: its entries (blue, green, red, x) into `table` (cleared
// when there is none), then freed. Returns the entry count, -1 for no palette.
int32_t takePalette(HostBitmap& bitmap, std::vector<uint8_t>& table);

}  // namespace xwdhost
