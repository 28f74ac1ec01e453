/*
 * Plays the host for one fltSave call. saveImage turns a SaveSource into prepared rows and a
 * session, and runs the save with a Recorder attached. The Recorder logs the convert, row and
 * release calls into the SaveRun and replaces their results as the SaveOptions ask. The flags are
 * read back once the save has returned.
 */
#include "test_saver.h"

#include <cstring>

#include "faultkernel.h"
#include "xwdhost/routines.h"

namespace testing_xwd {

namespace {

// Records every host call and applies the options; the routines themselves are the host
// library's.
struct Recorder : xwdhost::SaveObserver {
    // Both are references, so the options and the run must outlive the recorder; in saveImage they
    // do.
    const SaveOptions& options;
    SaveRun& run;
    Recorder(const SaveOptions& o, SaveRun& r) : options(o), run(r) {}

    bool beforeConvert(const xwdhost::ConvertCall& c, int32_t& status) override {
        run.calls.push_back("convert");
        run.convertDepth = c.bitsPerPixel;
        run.rowCountArgs.push_back(c.rowCount);
        if (options.clearFlagInConvert) *c.flags &= ~SAVE_FLAG_CONVERTED;
        status = options.convertResult;
        // A result below 1 is passed back through status along with false, which is how a test
        // makes the conversion fail.
        return options.convertResult >= 1;
    }
    int32_t afterConvert(const xwdhost::ConvertCall&, int32_t) override {
        return options.convertResult;
    }
    bool beforeRow(const xwdhost::GetRowCall& c, int32_t&) override {
        run.calls.push_back("row " + std::to_string(c.rowIndex));
        run.rowCountArgs.push_back(c.rowCount);
        run.flagsSeen.push_back(c.flags);
        return true;
    }
    int32_t afterRow(const xwdhost::GetRowCall& c, int32_t status) override {
        // A failure of the host routine itself is kept. The test's own result replaces only a
        // success, so it cannot hide a real error.
        if (status != STATUS_SUCCESS || !options.getRowResult) return status;
        return options.getRowResult(c.rowIndex);
    }
    void beforeRelease(const xwdhost::ReleaseCall& c) override {
        run.calls.push_back("release");
        // Looks through the pointers before the release routine runs, while they still show what
        // the module handed over.
        run.releaseSawNulls = *c.image == nullptr && *c.rowBuffer == nullptr && *c.colours == nullptr;
        run.openFilesAtRelease = fkOutstandingFiles();
    }
};

}  // namespace

uint32_t paddedStride(int32_t width, int32_t bits) {
    // Pads to whole 32-bit units: 5 pixels at 8 bits are 40 bits and take 8 bytes.
    return static_cast<uint32_t>(xwdhost::paddedRowBytes(width, bits));
}

SaveRun saveImage(const std::string& path, int32_t format, int32_t requestedBits,
                  const SaveSource& source, const SaveOptions& options) {
    SaveRun run;
    xwdhost::PreparedRows rows;
    rows.width = source.width;
    // The converted image can be given another height than the bitmap, which gets source.height
    // below. A negative convertedHeight, the default, keeps the two equal.
    rows.height = options.convertedHeight >= 0 ? options.convertedHeight : source.height;
    rows.bytesPerLine = source.bytesPerLine;
    rows.rows = source.rows;
    std::memcpy(rows.colours, source.colours, sizeof rows.colours);
    Recorder recorder(options, run);
    xwdhost::SaveSession session(rows, &recorder);
    session.minRowBuffer = 16;  // a row length the host gets wrong still has a buffer
    session.bitmap.height = source.height;
    session.bitmap.bitsPerPixel = source.hostBits;
    session.bitmap.rowOrder = source.rowOrder;
    session.request.fileName = path.c_str();
    session.request.bitsPerPixel = requestedBits;
    session.request.format = format;
    // A bit that is already set, so tests can see that the module adds its flag and keeps this
    // one: 0x1 becomes 0x1001.
    session.request.flags = 0x1;
    run.status = session.run(fltSave);
    run.flagsAfter = session.request.flags;
    return run;
}

}  // namespace testing_xwd
