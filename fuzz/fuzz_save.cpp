// fuzz_save: fltSave through the host library's save routines, driven by a source and an
// observer whose every choice comes from the input: the bitmap's
// bits per pixel, height and row order, the requested bits per pixel and format, the
// ConvertRoutine's result and converted image (width, height, bytesPerLine consistent with the
// file or not; the row buffer always holds bytesPerLine bytes), the GetRowRoutine's results,
// and a kernel fault (a failing krnAlloc, a short krnWrite, a failing krnOpen).
//
// Checked: the order and arguments of the host calls (exactly one ReleaseRoutine call, the
// last host call, whenever the depth check passed), the status against what the inputs call
// for, nothing outstanding, no write taking bytes past the host's row buffer, the layout of a
// written file; and a written file is loaded back through the checking host, which must give
// back the rows and colours where the converted image agrees with the header.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "load_check.h"
#include "mem_kernel.h"
#include "xwdhost/routines.h"

namespace {

enum class Call { Convert, GetRow, Release };

void require(bool condition, const char* what) {
    if (!condition) memk::fail(what);
}

uint8_t rowByte(uint8_t seed, int32_t row, uint32_t i) {
    return static_cast<uint8_t>(seed * 31u + static_cast<uint32_t>(row) * 7u + i * 13u + (i >> 8));
}

// Entry i of the host's colour table: byte k is blue (0), green (1), red (2) or the host's own.
uint8_t seedColour(uint8_t seed, uint32_t i, int k) {
    return static_cast<uint8_t>(seed + i * static_cast<uint32_t>(k + 3) + static_cast<uint32_t>(k));
}

// The line length that a reader of the written file takes.
int64_t readerLine(int32_t format, int32_t depth, int32_t width) {
    const auto w = static_cast<int64_t>(width);
    if (format == FORMAT_XWD_X10) return ((w * depth + 31) / 32) * 4;
    if (depth > 8) return w * 4;
    return (w * depth + 7) / 8;
}

// The host library's save routines with a source and an observer whose choices come from the
// input; the observer checks the order and arguments of every call.
struct Host : xwdhost::SaveSource, xwdhost::SaveObserver {
    // Choices.
    int32_t convertResult = 1;
    bool clearFlag = false;
    bool consistentLine = true;
    int32_t extraLine = 0;  // consistent: bytes beyond the least an X11 palette row needs
    int32_t otherLine = 0;  // inconsistent: the bytesPerLine to give
    int32_t imageWidth = 0, imageHeight = 0;
    int64_t stopRow = -1;
    int32_t stopValue = 1;
    uint8_t seed = 0;
    int32_t param1 = 0, param2 = 0;
    int32_t format = 0;
    // What the host made and saw.
    SaveRequest* request = nullptr;
    ConvertedImage* image = nullptr;
    uint8_t* rowBuffer = nullptr;
    int32_t rowLength = 0;
    ColourTable* colours = nullptr;
    int32_t askedDepth = 0;
    std::vector<Call> calls;
    std::vector<int32_t> fetched;  // row indices in the order of the GetRowRoutine calls
    uint64_t rowsGiven = 0;        // GetRowRoutine calls that returned 1

    // ---- what is saved ----
    int32_t convert(int32_t bitsPerPixel, ConvertedImage& converted, ColourTable& table) override {
        // The host's own fields hold a pattern the module must leave alone.
        std::memset(&converted, 0x3C, sizeof converted);
        converted.width = imageWidth;
        converted.height = imageHeight;
        int64_t line = otherLine;
        if (consistentLine) {
            line = readerLine(format, bitsPerPixel, imageWidth);
            if (format == FORMAT_XWD_X11 && bitsPerPixel <= 8) line += extraLine;
            if (line < 0 || line > 1 << 16) line = otherLine;
        }
        rowLength = static_cast<int32_t>(line);
        converted.bytesPerLine = rowLength;
        for (int i = 0; i < 256; ++i)
            for (int k = 0; k < 4; ++k)
                table.entries[i][k] = seedColour(seed, static_cast<uint32_t>(i), k);
        return STATUS_SUCCESS;
    }
    int32_t row(int32_t rowIndex, uint8_t* out, size_t) override {
        for (int32_t i = 0; i < rowLength; ++i)
            out[i] = rowByte(seed, rowIndex, static_cast<uint32_t>(i));
        return 1;
    }

    // ---- the calls ----
    bool beforeConvert(const xwdhost::ConvertCall& c, int32_t&) override {
        require(calls.empty(), "ConvertRoutine not the first host call");
        calls.push_back(Call::Convert);
        require(c.bitmap == request->bitmap, "ConvertRoutine bitmap");
        require(c.flags == &request->flags, "ConvertRoutine not given the request's own flags");
        require((*c.flags & SAVE_FLAG_CONVERTED) != 0, "bit 0x1000 not set before the conversion");
        require(c.rowCount == 1, "ConvertRoutine row count");
        require(c.hostParam1 == param1 && c.hostParam2 == param2, "ConvertRoutine host values");
        require(*c.image == nullptr && *c.rowBuffer == nullptr && *c.colours == nullptr,
                "ConvertRoutine pointers not null to start with");
        askedDepth = c.bitsPerPixel;
        return true;
    }
    int32_t afterConvert(const xwdhost::ConvertCall& c, int32_t) override {
        image = *c.image;
        rowBuffer = *c.rowBuffer;
        colours = *c.colours;
        // The routines' row buffer holds exactly bytesPerLine bytes (at least 1), so that ASan
        // sees any byte taken beyond them.
        memk::watchHostBuffer(rowBuffer, static_cast<size_t>(rowLength));
        if (clearFlag) *c.flags &= ~SAVE_FLAG_CONVERTED;
        return convertResult;
    }
    bool beforeRow(const xwdhost::GetRowCall& c, int32_t&) override {
        require(!calls.empty() && calls.back() != Call::Release, "GetRowRoutine out of order");
        calls.push_back(Call::GetRow);
        require(c.bitmap == request->bitmap && c.image == image && c.rowBuffer == rowBuffer &&
                    c.colours == colours,
                "GetRowRoutine pointers");
        require(c.rowCount == 1, "GetRowRoutine row count");
        require((c.flags & SAVE_FLAG_CONVERTED) != 0, "GetRowRoutine without bit 0x1000");
        require(c.hostParam1 == param1 && c.hostParam2 == param2, "GetRowRoutine host values");
        require(memk::writesFromHostBuffer() == rowsGiven,
                "a row fetched before the last was written");
        const int32_t height = c.bitmap->height;
        const bool bottomUp = c.bitmap->rowOrder == ROW_ORDER_BOTTOM_UP;
        const auto k = static_cast<int32_t>(fetched.size());
        require(k < height, "more rows fetched than the bitmap has");
        require(c.rowIndex == (bottomUp ? height - 1 - k : k), "rows fetched out of order");
        fetched.push_back(c.rowIndex);
        return true;
    }
    int32_t afterRow(const xwdhost::GetRowCall& c, int32_t status) override {
        require(status == 1, "the routines refused a row the checks allowed");
        if (c.rowIndex == stopRow) return stopValue;
        ++rowsGiven;
        return 1;
    }
    void beforeRelease(const xwdhost::ReleaseCall& c) override {
        for (Call k : calls) require(k != Call::Release, "a second ReleaseRoutine call");
        calls.push_back(Call::Release);
        require(c.bitmap == request->bitmap, "ReleaseRoutine bitmap");
        require(c.flags == &request->flags, "ReleaseRoutine not given the request's own flags");
        require(*c.image == image && *c.rowBuffer == rowBuffer && *c.colours == colours,
                "ReleaseRoutine not given what the conversion made");
        image = nullptr;
        rowBuffer = nullptr;
        colours = nullptr;
        memk::watchHostBuffer(nullptr, 0);
    }
};

bool validBits(int32_t b) { return b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32; }

int32_t pickBits(FuzzedDataProvider& in) {
    static const int32_t usual[] = {1, 4, 8, 16, 24, 32, 2, 12, 0, -8};
    if (in.ConsumeIntegralInRange(0, 15) == 0) return in.ConsumeIntegral<int32_t>();
    return usual[in.ConsumeIntegralInRange<size_t>(0, sizeof usual / sizeof usual[0] - 1)];
}

uint32_t big32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t big16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t colourCount(int32_t format, int32_t bits) {
    if (bits <= 8) return 1u << bits;
    return format == FORMAT_XWD_X10 ? 256 : 0;
}

// The file that a complete save wrote: header fields, colour map and rows.
void checkWrittenFile(const Host& h, const std::vector<uint8_t>& file, int32_t requested) {
    const bool x10 = h.format == FORMAT_XWD_X10;
    const uint32_t headerSize = x10 ? 40 : 101;
    const uint32_t colours = colourCount(h.format, requested);
    const size_t entry = x10 ? 8 : 12;
    const size_t offset = headerSize + entry * colours;
    const size_t line = static_cast<size_t>(h.rowLength);
    require(file.size() == offset + line * h.rowsGiven, "written file size");
    const uint8_t* d = file.data();
    require(big32(d) == headerSize && big32(d + 4) == (x10 ? 6u : 7u), "written header start");
    if (x10) {
        require(big32(d + 12) == static_cast<uint32_t>(requested <= 8 ? requested : 8) &&
                    big32(d + 16) == 1 && big32(d + 20) == static_cast<uint32_t>(h.imageWidth) &&
                    big32(d + 24) == static_cast<uint32_t>(h.imageHeight) &&
                    big16(d + 38) == colours,
                "written X10 header");
    } else {
        const bool direct = requested > 8;
        require(big32(d + 8) == 2 &&
                    // Colour: depth 24 in 32-bit pixels, as a 24-bit server's dumps say.
                    big32(d + 12) == (direct ? 24u : static_cast<uint32_t>(requested)) &&
                    big32(d + 44) == (direct ? 32u : static_cast<uint32_t>(requested)) &&
                    big32(d + 16) == static_cast<uint32_t>(h.imageWidth) &&
                    big32(d + 20) == static_cast<uint32_t>(h.imageHeight) &&
                    big32(d + 48) == (direct ? static_cast<uint32_t>(h.imageWidth) * 4u
                                             : static_cast<uint32_t>(h.rowLength)) &&
                    big32(d + 76) == colours && d[100] == 0,
                "written X11 header");
    }
    // Colour entries: the table's blue, green, red (seedColour) as 16-bit c x 257.
    for (uint32_t i = 0; i < colours; ++i) {
        const uint8_t* e = d + headerSize + entry * i;
        const uint32_t pixel = x10 ? big16(e) : big32(e);
        const uint8_t* rgb = e + (x10 ? 2 : 4);
        bool ok = pixel == i;
        for (int k = 0; k < 3; ++k)
            ok = ok && big16(rgb + 2 * k) == seedColour(h.seed, i, 2 - k) * 257u;
        if (!x10) ok = ok && e[10] == 7 && e[11] == 0;
        require(ok, "written colour entry");
    }
    for (uint64_t k = 0; k < h.rowsGiven; ++k)
        for (size_t i = 0; i < line; ++i)
            require(
                d[offset + k * line + i] == rowByte(h.seed, h.fetched[k], static_cast<uint32_t>(i)),
                "written row bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Host h;
    xwdhost::SaveSession session(h, &h);
    HostBitmap& bitmap = session.bitmap;
    std::memset(&bitmap, 0x47, sizeof bitmap);
    bitmap.bitsPerPixel = pickBits(in);
    const int32_t requested = pickBits(in);
    static const int32_t formats[] = {
        FORMAT_XWD_X11, FORMAT_XWD_X10, FORMAT_XWD_X11, FORMAT_XWD_X10, 134, 0};
    h.format = formats[in.ConsumeIntegralInRange<size_t>(0, 5)];
    if (in.ConsumeIntegralInRange(0, 31) == 0) h.format = in.ConsumeIntegral<int32_t>();
    static const int32_t results[] = {1, 1, 1, 1, 2, 0, -1, -5, INT32_MIN, INT32_MAX};
    h.convertResult = results[in.ConsumeIntegralInRange<size_t>(0, 9)];
    h.clearFlag = in.ConsumeBool();
    h.consistentLine = in.ConsumeIntegralInRange(0, 3) != 0;
    h.extraLine = in.ConsumeIntegralInRange(0, 5);
    h.otherLine = in.ConsumeIntegralInRange(0, 2048);
    h.imageWidth = in.ConsumeIntegralInRange(-2, 400);
    bitmap.height = in.ConsumeIntegralInRange(-3, 300);
    h.imageHeight = in.ConsumeBool() ? bitmap.height : in.ConsumeIntegralInRange(-2, 300);
    static const int32_t orders[] = {0, 1, ROW_ORDER_BOTTOM_UP, ROW_ORDER_BOTTOM_UP, 3, -2};
    bitmap.rowOrder = orders[in.ConsumeIntegralInRange<size_t>(0, 5)];
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        h.stopRow = in.ConsumeIntegralInRange(0, 300);
        static const int32_t stops[] = {0, 2, -1, -5, 7, INT32_MIN};
        h.stopValue = stops[in.ConsumeIntegralInRange<size_t>(0, 5)];
    }
    h.seed = in.ConsumeIntegral<uint8_t>();
    h.param1 = in.ConsumeIntegral<int32_t>();
    h.param2 = in.ConsumeIntegral<int32_t>();
    const uint32_t flagsBefore = in.ConsumeIntegral<uint32_t>();
    memk::Faults faults;
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: faults.failAllocAt = in.ConsumeIntegralInRange(1, 300); break;
        case 1: faults.shortWriteAt = in.ConsumeIntegralInRange(1, 300); break;
        case 2: faults.failOpenAt = 1; break;
        default: break;
    }

    SaveRequest& request = session.request;
    request.fileName = memk::OUTPUT_NAME;
    request.bitsPerPixel = requested;
    request.format = h.format;
    request.flags = flagsBefore;
    request.hostParam1 = h.param1;
    request.hostParam2 = h.param2;
    session.prepare();
    h.request = &request;
    HostBitmap bitmapBefore;
    std::memcpy(&bitmapBefore, &bitmap, sizeof bitmap);

    memk::reset(nullptr, 0);
    memk::setFaults(faults);
    const int32_t status = session.run(fltSave);
    const memk::Counts calls = memk::counts();
    require(memk::outstandingBlocks() == 0, "fltSave left kernel blocks");
    require(memk::outstandingFiles() == 0, "fltSave left a file open");
    require(std::memcmp(&bitmap, &bitmapBefore, sizeof bitmap) == 0, "fltSave changed the bitmap");
    require(request.fileName == memk::OUTPUT_NAME && request.bitmap == &bitmap &&
                request.bitsPerPixel == requested && request.format == h.format &&
                request.hostParam1 == h.param1 && request.hostParam2 == h.param2 &&
                request.convert == xwdhost::SaveSession::convert &&
                request.release == xwdhost::SaveSession::release &&
                request.getRow == xwdhost::SaveSession::getRow,
            "fltSave changed its request");

    // Depth check: nothing happens at all.
    if (!validBits(bitmap.bitsPerPixel)) {
        require(status == STATUS_BAD_BITS_PER_PIXEL, "status for the bitmap's depth");
        require(h.calls.empty() && calls.opens == 0, "host calls after a failed depth check");
        require(request.flags == flagsBefore, "flags changed by a failed depth check");
        return 0;
    }
    // The ConvertRoutine may clear the bit; the save sets it again before the rows only.
    if (!h.clearFlag) require((request.flags & SAVE_FLAG_CONVERTED) != 0, "bit 0x1000 cleared");
    require(!h.calls.empty() && h.calls.back() == Call::Release,
            "ReleaseRoutine not the last call");
    if (h.format != FORMAT_XWD_X10 && h.format != FORMAT_XWD_X11) {
        require(h.calls.size() == 1 && status == STATUS_SUCCESS && calls.opens == 0,
                "save of an unknown format");
        return 0;
    }
    // A requested depth that cannot be written is refused before conversion and creation.
    if (!validBits(requested)) {
        require(status == STATUS_BAD_BITS_PER_PIXEL && h.calls.size() == 1 && calls.opens == 0,
                "save of a depth that cannot be written");
        return 0;
    }
    const int32_t depth = requested <= 8 ? requested : h.format == FORMAT_XWD_X10 ? 8 : 32;
    require(h.calls.front() == Call::Convert && h.askedDepth == depth, "conversion depth");
    if (h.convertResult < 1) {
        require(status == h.convertResult && h.calls.size() == 2 && calls.opens == 0,
                "save after a failed conversion");
        return 0;
    }
    require(calls.opens == 1, "the file to save is not created once");
    const bool openFailed = faults.failOpenAt == 1;
    const bool allocFailed = faults.failAllocAt != 0 && faults.failAllocAt <= calls.allocs;
    const bool writeFailed = faults.shortWriteAt != 0 && faults.shortWriteAt <= calls.writes;
    int32_t expected = STATUS_SUCCESS;
    if (openFailed) {
        expected = STATUS_CREATE_FAILED;
    } else if (!validBits(requested)) {
        expected = STATUS_BAD_BITS_PER_PIXEL;
    } else if (allocFailed) {
        expected = STATUS_NO_MEMORY;
    } else if (writeFailed) {
        expected = STATUS_WRITE_FAILED;
        require(faults.shortWriteAt == calls.writes, "a write after a short write");
    } else if (h.stopRow >= 0 && !h.fetched.empty() && h.fetched.back() == h.stopRow &&
               h.stopValue < 1) {
        expected = h.stopValue;
    }
    if (status != expected) {
        std::fprintf(stderr, "fltSave gave %d, expected %d\n", status, expected);
        memk::fail("fltSave status");
    }
    if (openFailed || !validBits(requested) || allocFailed) {
        require(h.calls.size() == 2, "rows fetched after a failure before the rows");
        if (!openFailed && !allocFailed)
            require(memk::output().empty(), "bytes written for a refused depth");
        return 0;
    }
    if (writeFailed) return 0;

    require((request.flags & SAVE_FLAG_CONVERTED) != 0, "bit 0x1000 not set for the rows");
    require(memk::writesFromHostBuffer() == h.rowsGiven, "rows written and rows given differ");
    // Every row was fetched, unless the GetRowRoutine stopped the rows.
    const bool stopped = h.stopRow >= 0 && !h.fetched.empty() && h.fetched.back() == h.stopRow;
    const size_t rows = bitmap.height > 0 ? static_cast<size_t>(bitmap.height) : 0;
    require(stopped || h.fetched.size() == rows, "rows not all fetched");
    const std::vector<uint8_t> file = memk::output();
    checkWrittenFile(h, file, requested);

    // Load the file back. Whatever it holds must load safely; where the converted image
    // agrees with the header, the rows and colours come back.
    memk::reset(file.data(), file.size());
    fuzzhost::LoadPlan plan;
    plan.keepRows = true;
    const fuzzhost::LoadOutcome back = fuzzhost::probeAndLoad(plan);
    const int64_t least = readerLine(h.format, depth, h.imageWidth);
    const bool agrees =
        !stopped && h.imageWidth >= 1 && h.imageHeight >= 1 && h.imageHeight == bitmap.height &&
        (h.format == FORMAT_XWD_X11 && depth <= 8 ? h.rowLength >= least && h.rowLength > 0
                                                  : h.rowLength == least);
    if (!agrees) return 0;
    require(back.status == STATUS_SUCCESS, "a consistent saved file does not load");
    require(back.rows == rows, "rows of the saved file");
    const uint64_t take = fuzzhost::rowBytes(back.info);
    for (size_t k = 0; k < rows; ++k)
        for (uint64_t i = 0; i < take; ++i)
            require(back.keptRows[k][i] == rowByte(h.seed, h.fetched[k], static_cast<uint32_t>(i)),
                    "a saved row loads back changed");
    const uint32_t colours = colourCount(h.format, requested);
    if (colours == 0) {
        require(back.paletteCount == -1, "palette for a file without colours");
        return 0;
    }
    require(back.paletteCount == static_cast<int32_t>(colours), "palette size of a saved file");
    // The seeds' colour table, saved as c x 257, loads back as c.
    for (uint32_t i = 0; i < colours; ++i)
        for (int k = 0; k < 3; ++k)
            require(back.palette[4 * i + k] == seedColour(h.seed, i, k),
                    "a saved colour loads back changed");
    return 0;
}
