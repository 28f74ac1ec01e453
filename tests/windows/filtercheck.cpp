// filtercheck: status codes and resource release of the module's entry points, on the
// fault-injecting kernel. On Windows the fault kernel is built as this folder's imgkernel.dll
// (the ten functions at their ordinals), so the module binds to it as to any host's kernel.
// After every case nothing may be outstanding: no kernel block, no open file, no palette and
// no misuse (double free, unknown handle). The host routines also check that the module hands
// back what the host put in its records (callback context and value, host parameters, the
// request's own flags, the converted image's pointers) and asks for rows in the bitmap's order.
//
//   filtercheck GOOD.xwd WORKDIR     GOOD.xwd: an X11 file with a colour map
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "faultkernel.h"
#include "export_check.h"
#include "module.h"
#include "xwdfilter/xwdfilter.h"
#include "xwdhost/routines.h"

namespace {

// Filled by openModule in main before the first case; load, info and save call through it.
xwdhost::platform::ModuleEntries g_module;
// Raised once per failed case by ~Case and once by main for the export check. It decides the exit
// code.
int g_failures = 0;

// False means the file could not be opened, and out is then left as it was. An empty file gives
// true with out empty, so callers check the size themselves.
bool readBytes(const std::string& path, std::vector<uint8_t>& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    out.clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

// fclose counts towards the result because buffered bytes may be written only then. It stands
// first in the condition so that the file is closed even after a short write.
bool writeBytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Goes through the C library and not the kernel under test, so looking for a file does not disturb
// the counts a case checks.
bool exists(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// One case: its own findings, then the kernel's account of what is left.
struct Case {
    std::string name;
    std::string problems;
    // The reset starts the kernel's counts afresh, so a fault has to be planned after the Case is
    // constructed, not before.
    explicit Case(std::string n) : name(std::move(n)) { fkReset(); }
    // Findings are collected without leaving the case, so one run reports everything wrong with it
    // and still reaches the balance in the destructor.
    void expect(bool condition, const std::string& what) {
        if (!condition) problems += " [" + what + "]";
    }
    void expectEqual(int64_t actual, int64_t expected, const std::string& what) {
        if (actual != expected)
            problems += " [" + what + ": " + std::to_string(actual) + ", expected " +
                        std::to_string(expected) + "]";
    }
    // Runs at the closing brace of the case's block, after the locals declared later have been
    // destroyed. The balance therefore covers everything the case did, and the result line is
    // printed even when nothing was expected explicitly.
    ~Case() {
        expectEqual(fkOutstandingBlocks(), 0, "blocks outstanding");
        expectEqual(fkOutstandingFiles(), 0, "files open");
        expectEqual(fkOutstandingPalettes(), 0, "palettes left");
        expectEqual(fkErrors(), 0, "kernel misuse bits");
        std::printf("%-34s %s\n", name.c_str(), problems.empty() ? "ok" : ("FAIL" + problems).c_str());
        if (!problems.empty()) ++g_failures;
    }
};

// ---- loading ---------------------------------------------------------------------------

constexpr int32_t kCallbackContext = 0x1234;
// Differs from the context value, so a module that hands the two back swapped is caught in
// countRow.
constexpr int32_t kCallbackValue = 0x5678;
// The two host parameters differ in size and sign, so an exchange of them shows in the save
// checks.
constexpr int32_t kHostParam1 = 17;
constexpr int32_t kHostParam2 = -23;

// The record of one load. The row callback gets at it through the bitmap's hostData[0], where load
// puts its address.
struct LoadRun {
    int32_t status = 0;
    int32_t rows = 0;
    int32_t height = -1;  // when known: the last row must carry ROW_FLAG_LAST
    bool palette = false;
    std::string protocol;  // the first thing the module passed wrongly, empty when none
};

int32_t countRow(int32_t context, HostBitmap* bitmap, uint8_t* row, int32_t flags, int32_t index,
                 int32_t count, int32_t value) {
    LoadRun& run = *static_cast<LoadRun*>(bitmap->hostData[0]);
    // With height 3, row 0 carries the base and FIRST flags, row 1 the base alone and row 2 the
    // base and LAST; a picture of one row carries both marks.
    const int32_t expected = ROW_FLAGS_BASE | (index == 0 ? ROW_FLAG_FIRST : 0) |
                             (index == run.height - 1 ? ROW_FLAG_LAST : 0);
    if (run.protocol.empty() &&
        (context != kCallbackContext || value != kCallbackValue || count != 1 ||
         index != run.rows || row == nullptr || (run.height > 0 && flags != expected)))
        run.protocol = "row " + std::to_string(index) + ": context " + std::to_string(context) +
                       " value " + std::to_string(value) + " count " + std::to_string(count) +
                       " flags " + std::to_string(flags);
    // A wrong row is counted too and the result stays 1, so a violation does not change the course
    // of the load. Comparing index with this count demands rows from 0 upwards with no gap or
    // repeat.
    ++run.rows;
    return 1;
}

// Makes one load with a fresh request and bitmap. Without a height the row flags go unchecked,
// while context, value, count and order are still checked.
LoadRun load(const char* fileName, int32_t height = -1) {
    LoadRun run;
    run.height = height;
    HostBitmap bitmap{};
    // Points at a local, which is enough because the callback uses it only while the module's load
    // is running.
    bitmap.hostData[0] = &run;
    LoadRequest request{};
    request.fileName = fileName;
    request.bitmap = &bitmap;
    request.rowCallback = countRow;
    request.callbackValue = kCallbackValue;
    request.callbackContext = kCallbackContext;
    run.status = g_module.load(&request);
    // The palette is the host's to free, whatever the status.
    if (bitmap.palette != nullptr) {
        // bitmap starts zeroed, so a palette that is not null came from the module. It is freed
        // within the case, as ~Case expects none left.
        run.palette = true;
        krnPaletteFree(bitmap.palette);
    }
    return run;
}

int32_t info(const std::string& path, ImageInfo& out) {
    return xwdhost::infoOfFile(g_module.info, path.c_str(), out);
}

// ---- saving: a 5 x 3 picture of palette indices 0 and 1, through the host library's routines --

struct Picture : xwdhost::SaveSource {
    // Offers the picture at 8 bits and nothing else. The case of a refused conversion relies on
    // this by asking for 4.
    int32_t convert(int32_t bits, ConvertedImage& image, ColourTable& colours) override {
        if (bits != 8) return STATUS_BAD_BITS_PER_PIXEL;
        image.width = 5;
        image.height = 3;
        // Five one-byte pixels are padded to a multiple of four, so a line takes 8 bytes.
        image.bytesPerLine = 8;
        colours.entries[1][0] = colours.entries[1][1] = colours.entries[1][2] = 0xff;
        return 1;
    }
    bool bottomUp = false;  // the bitmap keeps its bottom row first
    int32_t row(int32_t rowIndex, uint8_t* row, size_t) override {
        // Storage row rowIndex: the picture's row from the top, or from the bottom.
        const int32_t y = bottomUp ? 2 - rowIndex : rowIndex;
        // A chequerboard of indices: y = 0 gives 0 1 0 1 0 and y = 1 gives 1 0 1 0 1. The three
        // padding bytes are not written. With bottomUp, storage row 0 holds y = 2 and storage row
        // 2 holds y = 0.
        for (int32_t x = 0; x < 5; ++x) row[x] = uint8_t((x + y) & 1);
        return 1;
    }
};

// Counts the calls and notes the first thing the module passed wrongly.
struct SaveRun : xwdhost::SaveObserver {
    int32_t status = 0;
    int converts = 0, rows = 0, releases = 0;
    // Stays at -1 if release is never called, which keeps that apart from a release with no file
    // open.
    int64_t filesOpenAtRelease = -1;
    // Needed for comparing addresses, so save sets it before the module runs.
    const SaveRequest* request = nullptr;
    bool bottomUp = false;
    // The storage row the module must ask for next: 0, 1, 2 for a top-down bitmap and 2, 1, 0 for
    // a bottom-up one.
    int32_t nextRow = 0;
    std::string protocol;  // empty when none
    // Keeps the first finding, since later ones may merely follow from it.
    void violation(const std::string& what) {
        if (protocol.empty()) protocol = what;
    }

    bool beforeConvert(const xwdhost::ConvertCall& c, int32_t&) override {
        ++converts;
        // Compares addresses, not values: passing a copy of the flags fails even if the copy is
        // equal.
        if (c.flags != &request->flags) violation("convert: flags is not the request's own");
        if (c.rowCount != 1 || c.hostParam1 != kHostParam1 || c.hostParam2 != kHostParam2)
            violation("convert: row count or host parameters");
        // The module has to clear its three output pointers before asking for a conversion.
        if (*c.image != nullptr || *c.rowBuffer != nullptr || *c.colours != nullptr)
            violation("convert: outputs not null on entry");
        return true;
    }
    bool beforeRow(const xwdhost::GetRowCall& c, int32_t& status) override {
        ++rows;
        if (c.rowCount != 1 || c.hostParam1 != kHostParam1 || c.hostParam2 != kHostParam2 ||
            (c.flags & SAVE_FLAG_CONVERTED) == 0)
            violation("getRow: row count, host parameters or flags");
        // The range test matters once the picture is complete. After the last row nextRow is 3, or
        // -1 for a bottom-up bitmap, so a fourth request could match nextRow and still has to be
        // refused.
        if (c.rowIndex != nextRow || c.rowIndex < 0 || c.rowIndex >= 3) {
            violation("getRow: row " + std::to_string(c.rowIndex) + " out of order");
            status = -100;
            return false;
        }
        nextRow += bottomUp ? -1 : 1;
        return true;
    }
    // Wrong pointers show up as the routine's result. It is noted here and returned unchanged.
    int32_t afterRow(const xwdhost::GetRowCall&, int32_t result) override {
        if (result == STATUS_BAD_POINTER) violation("getRow: not the converted image's pointers");
        return result;
    }
    // Samples the number of open files at the moment of release, so a case can demand that the
    // module closes its file first. A check after the save could not tell the order.
    void beforeRelease(const xwdhost::ReleaseCall& c) override {
        ++releases;
        if (c.flags != &request->flags) violation("release: flags is not the request's own");
        filesOpenAtRelease = fkOutstandingFiles();
    }
};

// Runs one save of Picture. hostBits is the depth stated for the host's bitmap, bits the depth
// requested for the file; the cases vary them separately.
SaveRun save(const std::string& path, int32_t hostBits, int32_t format, int32_t bits,
             bool bottomUp = false) {
    SaveRun run;
    run.bottomUp = bottomUp;
    run.nextRow = bottomUp ? 2 : 0;
    Picture picture;
    picture.bottomUp = bottomUp;
    xwdhost::SaveSession session(picture, &run);
    session.bitmap.height = 3;
    session.bitmap.bitsPerPixel = hostBits;
    session.bitmap.rowOrder = bottomUp ? ROW_ORDER_BOTTOM_UP : 0;
    session.request.fileName = path.c_str();
    session.request.bitsPerPixel = bits;
    session.request.format = format;
    session.request.hostParam1 = kHostParam1;
    session.request.hostParam2 = kHostParam2;
    run.request = &session.request;
    run.status = session.run(g_module.save);
    // The session, and the request in it, end with this function, so the returned record must not
    // keep the address.
    run.request = nullptr;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // Stops Windows from turning each newline into two characters, so the report has the same
    // bytes on every platform.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc != 3) {
        std::fprintf(stderr, "usage: filtercheck GOOD.xwd WORKDIR\n");
        return 2;
    }
    const std::string good = argv[1];
    const std::string dir = argv[2];
    const std::string modulePath = xwdhost::platform::defaultModulePath();
    std::string error;
    if (!xwdhost::platform::openModule(modulePath, g_module, error)) {
        std::fprintf(stderr, "filtercheck: %s\n", error.c_str());
        return 1;
    }
    const std::string exportProblems = platform_test::checkExportsAtRunTime(modulePath);
    std::printf("%-34s %s", "exports at run time", exportProblems.empty() ? "ok\n" : ("FAIL\n" + exportProblems).c_str());
    if (!exportProblems.empty()) ++g_failures;

    std::vector<uint8_t> goodBytes;
    // At least 200 bytes are needed for the cuts below, to 60 bytes and by 7 bytes, to be within
    // range.
    if (!readBytes(good, goodBytes) || goodBytes.size() < 200) {
        std::fprintf(stderr, "filtercheck: cannot read %s\n", good.c_str());
        return 1;
    }
    const std::string truncatedData = dir + "/truncated_data.xwd";
    const std::string truncatedHeader = dir + "/truncated_header.xwd";
    const std::string notXwd = dir + "/not_xwd.ppm";
    // A complete 2 x 2 binary PPM with 12 sample bytes, so it is refused for its format and not
    // for being short. The write below leaves out the string's closing null.
    const char ppm[] = "P6\n2 2\n255\n\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c";
    // Taking 7 bytes off the end leaves just the last row incomplete, hence the height - 1 rows
    // expected later. A length of 60 stops inside the header.
    if (!writeBytes(truncatedData, goodBytes.data(), goodBytes.size() - 7) ||
        !writeBytes(truncatedHeader, goodBytes.data(), 60) ||
        !writeBytes(notXwd, reinterpret_cast<const uint8_t*>(ppm), sizeof ppm - 1)) {
        std::fprintf(stderr, "filtercheck: cannot write into %s\n", dir.c_str());
        return 1;
    }

    // Filled by the first case and used by later ones for the number of rows, so that case has to
    // stay first.
    ImageInfo goodInfo{};
    {
        Case c("fltInfo good file");
        c.expectEqual(info(good, goodInfo), STATUS_SUCCESS, "status");
        c.expectEqual(goodInfo.format, FORMAT_XWD_X11, "format");
    }
    {
        Case c("fltLoad good file");
        const LoadRun r = load(good.c_str(), goodInfo.height);
        c.expectEqual(r.status, STATUS_SUCCESS, "status");
        c.expectEqual(r.rows, goodInfo.height, "rows delivered");
        c.expect(r.palette, "palette handed over");
        c.expect(r.protocol.empty(), "row callback: " + r.protocol);
        // Shows that the module really allocates through the fault kernel; otherwise planned
        // faults and zero balances would prove nothing.
        c.expect(fkCallCount(FK_ALLOC) > 0, "kernel memory used");
    }
    {
        Case c("fltLoad image data ends early");
        const LoadRun r = load(truncatedData.c_str());
        c.expectEqual(r.status, STATUS_READ_FAILED, "status");
        // Rows read before the data ran out are still delivered; the failure is reported by the
        // status.
        c.expectEqual(r.rows, goodInfo.height - 1, "rows delivered");
    }
    {
        Case c("fltLoad header ends early");
        c.expectEqual(load(truncatedHeader.c_str()).status, STATUS_READ_FAILED, "status");
    }
    {
        Case c("fltInfo header ends early");
        ImageInfo i{};
        c.expectEqual(info(truncatedHeader, i), STATUS_READ_FAILED, "status");
    }
    {
        Case c("fltLoad not an XWD file");
        const LoadRun r = load(notXwd.c_str());
        c.expectEqual(r.status, STATUS_BAD_FORMAT, "status");
        c.expect(!r.palette, "no palette");
    }
    {
        Case c("fltInfo not an XWD file");
        ImageInfo i{};
        c.expectEqual(info(notXwd, i), STATUS_BAD_FORMAT, "status");
    }
    {
        Case c("fltLoad null file name");
        c.expectEqual(load(nullptr).status, STATUS_NO_FILE_NAME, "status");
        // The missing name must be noticed before the kernel is asked to open anything.
        c.expectEqual(int64_t(fkCallCount(FK_OPEN)), 0, "opens");
    }
    {
        Case c("fltLoad missing file");
        c.expectEqual(load((dir + "/missing.xwd").c_str()).status, STATUS_OPEN_FAILED, "status");
    }
    {
        Case c("fltLoad first allocation fails");
        // Allocations are numbered from 1, counted since the reset in the Case constructor.
        fkFailAllocAt(1);
        c.expectEqual(load(good.c_str()).status, STATUS_NO_MEMORY, "status");
    }
    {
        Case c("fltLoad last allocation fails");
        fkReset();
        load(good.c_str());
        // A fault-free load counts the allocations, then the same load is repeated with the last
        // one failing: if the first run makes 5, the fifth fails. Whatever the earlier ones
        // obtained must then be released.
        const uint64_t allocations = fkCallCount(FK_ALLOC);
        fkReset();
        fkFailAllocAt(allocations);
        c.expectEqual(load(good.c_str()).status, STATUS_NO_MEMORY, "status");
    }
    {
        Case c("fltLoad short read in the rows");
        fkReset();
        load(good.c_str());
        // The same two-pass method for reads: the number of the final read is learned first, and
        // that read is cut short in the second run.
        const uint64_t reads = fkCallCount(FK_READ);
        fkReset();
        fkShortReadAt(reads);
        c.expectEqual(load(good.c_str()).status, STATUS_READ_FAILED, "status");
    }
    {
        Case c("fltSave bad bits of the bitmap");
        const std::string out = dir + "/bad_bits.xwd";
        const SaveRun r = save(out, 7, FORMAT_XWD_X11, 8);
        c.expectEqual(r.status, STATUS_BAD_BITS_PER_PIXEL, "status");
        // A bad depth of the bitmap is refused before any host routine is called, release
        // included, as nothing has been converted yet.
        c.expectEqual(r.converts + r.rows + r.releases, 0, "host routines called");
        c.expect(!exists(out), "no file made");
    }
    {
        Case c("fltSave unknown format");
        const std::string out = dir + "/unknown_format.xwd";
        // An unknown format number is not an error here: the module returns success after a single
        // release, with no conversion, no rows and no file.
        const SaveRun r = save(out, 8, 999, 8);
        c.expectEqual(r.status, STATUS_SUCCESS, "status");
        c.expectEqual(r.releases, 1, "releases");
        c.expectEqual(r.converts + r.rows, 0, "convert and getRow calls");
        c.expectEqual(int64_t(fkCallCount(FK_OPEN)), 0, "opens");
        c.expect(!exists(out), "no file made");
    }
    {
        Case c("fltSave good X11 file");
        const std::string out = dir + "/saved.xwd";
        const SaveRun r = save(out, 8, FORMAT_XWD_X11, 8);
        c.expectEqual(r.status, STATUS_SUCCESS, "status");
        c.expectEqual(r.converts, 1, "converts");
        c.expectEqual(r.rows, 3, "rows");
        c.expectEqual(r.releases, 1, "releases");
        c.expectEqual(r.filesOpenAtRelease, 0, "files open at release");
        c.expect(r.protocol.empty(), r.protocol);
        // The saved file is read back within the same case, so the final balance covers both
        // directions. Passing height 3 turns on the check of the row flags.
        const LoadRun back = load(out.c_str(), 3);
        c.expectEqual(back.status, STATUS_SUCCESS, "load back");
        c.expectEqual(back.rows, 3, "rows loaded back");
        c.expect(back.protocol.empty(), "row callback: " + back.protocol);
    }
    {
        Case c("fltSave bottom-up bitmap");
        const std::string out = dir + "/saved_bottomup.xwd";
        const SaveRun r = save(out, 8, FORMAT_XWD_X11, 8, true);
        c.expectEqual(r.status, STATUS_SUCCESS, "status");
        c.expectEqual(r.rows, 3, "rows");
        c.expect(r.protocol.empty(), r.protocol);
        std::vector<uint8_t> topDown, bottomUp;
        // Compares with the file written by the previous case, which must therefore run first. The
        // test for emptiness keeps two empty files from passing as equal.
        c.expect(readBytes(dir + "/saved.xwd", topDown) && readBytes(out, bottomUp) &&
                     !topDown.empty() && topDown == bottomUp,
                 "same file as the top-down bitmap");
    }
    {
        Case c("fltSave good X10 file");
        const SaveRun r = save(dir + "/saved_x10.xwd", 8, FORMAT_XWD_X10, 8);
        c.expectEqual(r.status, STATUS_SUCCESS, "status");
        c.expectEqual(r.releases, 1, "releases");
        c.expect(r.protocol.empty(), r.protocol);
    }
    {
        Case c("fltSave conversion refused");
        // Picture refuses 4 bits, and its status must come back from the save unchanged. Release
        // is still due once, and the file must not be opened before the conversion has succeeded.
        const SaveRun r = save(dir + "/refused.xwd", 8, FORMAT_XWD_X11, 4);
        c.expectEqual(r.status, STATUS_BAD_BITS_PER_PIXEL, "status");
        c.expectEqual(r.releases, 1, "releases");
        c.expectEqual(int64_t(fkCallCount(FK_OPEN)), 0, "opens");
    }
    {
        Case c("fltSave file cannot be made");
        // The conversion is already done when the open fails, so one release is expected. A failed
        // open while saving has its own status, distinct from the one for loading.
        fkFailOpenAt(1);
        const SaveRun r = save(dir + "/no_open.xwd", 8, FORMAT_XWD_X11, 8);
        c.expectEqual(r.status, STATUS_CREATE_FAILED, "status");
        c.expectEqual(r.releases, 1, "releases");
    }
    {
        Case c("fltSave short write");
        // Failing the second write means the file is open and partly written, so the module has to
        // close it before the release.
        fkShortWriteAt(2);
        const SaveRun r = save(dir + "/short_write.xwd", 8, FORMAT_XWD_X11, 8);
        c.expectEqual(r.status, STATUS_WRITE_FAILED, "status");
        c.expectEqual(r.releases, 1, "releases");
        c.expectEqual(r.filesOpenAtRelease, 0, "files open at release");
    }
    std::printf("%d failed\n", g_failures);
    // Exit code 1 stands for failed cases as well as setup errors; 2 is kept for wrong arguments.
    return g_failures == 0 ? 0 : 1;
}
