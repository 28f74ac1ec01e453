// The host side of the module's calls. During a load, HostBitmap::hostData[0] points to a
// CallState, the bitmap being filled; a save runs the routines of routines.h over a
// BitmapSource. The routines catch every exception; an allocation failure returns
// STATUS_NO_MEMORY.
#include "xwdhost/host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>

#include "module.h"
#include "pixels32.h"
#include "save_source.h"
#include "xwdhost/input.h"
#include "xwdhost/page_toucher.h"
#include "xwdhost/row_gate.h"
#include "xwdhost/pinned_input.h"
#include "xwdfilter/kernel_extras.h"
#include "xwdhost/quantize.h"
#include "xwdhost/stdio_reads.h"
#include "xwdhost/xwd_header.h"

namespace xwdhost {
namespace {

std::mutex moduleMutex;
std::string modulePath;
bool moduleTried = false;
platform::ModuleEntries moduleEntries;
std::string moduleError;

const platform::ModuleEntries* entries(Status& status) {
    std::lock_guard<std::mutex> lock(moduleMutex);
    if (!moduleTried) {
        moduleTried = true;
        const std::string path = modulePath.empty() ? platform::defaultModulePath() : modulePath;
        std::string why;
        if (!platform::openModule(path, moduleEntries, why))
            moduleError = "cannot load filter module " + path + ": " + why;
    }
    if (!moduleError.empty()) {
        status = Status::fail(STATUS_OPEN_FAILED, moduleError);
        return nullptr;
    }
    return &moduleEntries;
}

int32_t storageBits(int32_t bits) { return bits == 1 ? 1 : bits <= 4 ? 4 : bits <= 8 ? 8 : 32; }

// A load that succeeded with fewer rows than the height.
Status endedEarly(int32_t rows, int32_t height) {
    return Status::fail(STATUS_READ_FAILED, "file ends early: " + std::to_string(rows) + " of " +
                                                std::to_string(height) + " rows");
}

// A load the module refused: its status, with the real cause where the header shows one that
// the status does not (STATUS_NO_MEMORY for a colour count no map can hold).
Status moduleFailure(int32_t code, const std::string& path) {
    return Status::fail(code, code == STATUS_NO_MEMORY ? noMemoryCause(path) : std::string());
}

// Words for a file fltInfo refused, where the host can say more than the status: the system's
// reason a file cannot be opened, and for a short file how short ("not an XWD file (5 bytes)",
// "file ends early: 50 of 100 header bytes").
std::string infoFailure(int32_t code, const std::string& path) {
    if (code == STATUS_OPEN_FAILED) {
        std::FILE* f = openForReading(path);
        if (f) {
            std::fclose(f);
            return {};
        }
        return std::string("cannot open file: ") + std::strerror(errno);
    }
    if (code == STATUS_READ_FAILED) {
        XwdHeader header;
        return readXwdHeader(path, header).detail;
    }
    return {};
}

// How far ahead of the rows a bitmap's fresh pages are written (PageToucher).
constexpr size_t kBitmapLead = size_t(16) << 20;

bool loadableBits(int32_t bits) { return bits == 32 || (bits >= 1 && bits <= 8); }

bool isMemoryFileName(const std::string& name) {
    return name.compare(0, sizeof KRN_MEMFILE_PREFIX - 1, KRN_MEMFILE_PREFIX) == 0;
}

// The input a load of `path` reads, for rows in the layout of the caller's `inf`: `path` opened
// once and pinned (pinned_input.h), so that the header checked here is the one the module's
// load reads, or a kernel memory file as it is (its bytes cannot change). Sets `name` to what
// the module is to load. With `lengthCheck`, the length check on that input comes first, in
// load()'s order. A header that no longer describes `inf`'s width, height and depth is refused:
// the file was replaced or rewritten after the caller's info().
Status pinForLoad(const platform::ModuleEntries& m, const std::string& path, const ImageInfo& inf,
                  bool lengthCheck, PinnedInput& pin, std::string& name) {
    name = path;
    if (!isMemoryFileName(path)) {
        const Status opened = pin.open(path);
        if (!opened.ok()) return opened;
        name = pin.name();
    }
    if (lengthCheck) {
        const Status length = checkXwdLength(name);
        if (!length.ok()) return length;
    }
    ImageInfo now{};
    if (infoOfFile(m.info, name.c_str(), now) != STATUS_SUCCESS || now.width != inf.width ||
        now.height != inf.height || now.bitsPerPixel != inf.bitsPerPixel)
        return Status::fail(kStatusChanged);
    return Status::success();
}

// The colours of a load's indices of `bits` bits: the module's palette (at most 2^bits entries),
// or 2^bits greys when it gave none.
std::vector<Rgb> modulePalette(KrnPalette handle, int32_t bits) {
    const size_t levels = size_t(1) << bits;
    std::vector<Rgb> pal;
    if (handle) {
        uint8_t table[256 * 4] = {};
        const int32_t n = krnPaletteEntries(handle, table);
        for (int32_t i = 0; i < n && i < 256 && size_t(i) < levels; ++i)
            pal.push_back(Rgb{table[i * 4 + 2], table[i * 4 + 1], table[i * 4]});
    } else {
        for (size_t i = 0; i < levels; ++i)
            pal.push_back(grey(uint8_t((i * 255 + (levels - 1) / 2) / (levels - 1))));
    }
    return pal;
}

// Largest of the `width` indices of `bits` bits in a row (bits past the last pixel ignored).
uint32_t largestIndex(const uint8_t* row, int32_t width, int32_t bits) {
    const size_t w = size_t(width);
    uint32_t top = 0;
    if (bits == 8) {
        uint8_t m = 0;
        for (size_t x = 0; x < w; ++x) m = std::max(m, row[x]);
        top = m;
    } else if (bits == 1) {
        uint8_t any = 0;
        for (size_t i = 0; i < w / 8; ++i) any |= row[i];
        if (w % 8) any |= uint8_t(row[w / 8] & uint8_t(0xff << (8 - w % 8)));
        top = any != 0;
    } else if (bits == 4) {
        uint8_t hi = 0, lo = 0;
        for (size_t i = 0; i < w / 2; ++i) {
            hi = std::max(hi, uint8_t(row[i] >> 4));
            lo = std::max(lo, uint8_t(row[i] & 15));
        }
        if (w % 2) hi = std::max(hi, uint8_t(row[w / 2] >> 4));
        top = std::max(hi, lo);
    } else {
        for (int32_t x = 0; x < width; ++x) top = std::max(top, packedGet(row, x, bits));
    }
    return top;
}

}  // namespace

namespace routines {

struct CallState {
    Bitmap* target = nullptr;  // load
    PageToucher* toucher = nullptr;  // the target's pages, written ahead of the rows
    RowGate* gate = nullptr;         // 32-bit rows in order: told to a writer as they come
    int32_t nextRow = 0;             // with a gate: the row expected next
    int32_t width = 0, height = 0, bits = 0;
    int32_t rowsDelivered = 0;
    std::vector<uint8_t> rowTop;  // load of indices: the largest index of each row
    Progress progress;
    int64_t done = 0;

    void step() {
        if (progress.report) progress.report(progress.context, ++done, height);
    }
};

namespace {
CallState* stateOf(HostBitmap* hb) {
    return hb ? static_cast<CallState*>(hb->hostData[0]) : nullptr;
}
}  // namespace

int32_t rowCallback(int32_t, HostBitmap* hb, uint8_t* row, int32_t, int32_t rowIndex,
                    int32_t rowCount, int32_t) {
    try {
        CallState* st = stateOf(hb);
        if (!st || !st->target || !row) return STATUS_BAD_POINTER;
        Bitmap& bm = *st->target;
        if (rowCount != 1 || rowIndex < 0 || rowIndex >= bm.height || bm.width != st->width)
            return kStatusRowOutOfRange;
        if (st->gate && rowIndex != st->nextRow) return kStatusRowOutOfRange;  // read behind the load
        uint8_t* dst = bm.row(rowIndex);
        if (st->toucher) {
            const size_t at = size_t(dst - bm.data.data());
            st->toucher->reach(at, at + bm.stride);
        }
        const int32_t w = st->width, b = st->bits;
        if (b == 32) {
            copyPixels32(dst, row, size_t(w));
        } else {
            uint32_t top = 0;
            if (b == bm.bitsPerPixel) {
                std::memcpy(dst, row, (size_t(w) * size_t(b) + 7) / 8);
                top = largestIndex(row, w, b);
            } else {
                for (int32_t x = 0; x < w; ++x) {
                    const uint32_t v = packedGet(row, x, b);
                    top = std::max(top, v);
                    packedSet(dst, x, bm.bitsPerPixel, v);
                }
            }
            if (size_t(rowIndex) < st->rowTop.size()) st->rowTop[size_t(rowIndex)] = uint8_t(top);
        }
        ++st->rowsDelivered;
        if (st->gate) {
            ++st->nextRow;
            if (b == 32) st->gate->rowsReady(st->nextRow);
        }
        st->step();
        return STATUS_SUCCESS;
    } catch (...) {
        return STATUS_NO_MEMORY;
    }
}

Session::Session(Bitmap& target, int32_t width, int32_t height, int32_t bits,
                 const Progress& progress)
    : state_(new CallState) {
    state_->target = &target;
    state_->width = width;
    state_->height = height;
    state_->bits = bits;
    state_->progress = progress;
    hb_.height = height;
    hb_.bitsPerPixel = bits;
    hb_.hostData[0] = state_;
}

Session::~Session() {
    if (hb_.palette) krnPaletteFree(hb_.palette);
    delete state_;
}

Status Session::prepare() {
    if (!state_->target) return Status::fail(STATUS_BAD_POINTER);
    const int32_t b = state_->bits;
    if (!loadableBits(b)) return Status::fail(STATUS_BAD_BITS_PER_PIXEL);
    Status status = state_->target->allocate(state_->width, state_->height, storageBits(b));
    if (!status.ok()) return status;
    if (b <= 8) {
        try {
            state_->rowTop.assign(size_t(state_->height), 0);
        } catch (const std::bad_alloc&) {
            return Status::fail(STATUS_NO_MEMORY);
        }
    }
    return status;
}

void Session::writeBehind(PageToucher* toucher) { state_->toucher = toucher; }

void Session::publishTo(RowGate* gate) { state_->gate = gate; }

int32_t Session::rowsDelivered() const { return state_->rowsDelivered; }

void Session::finish() {
    KrnPalette handle = hb_.palette;
    hb_.palette = nullptr;
    Bitmap* bm = state_->target;
    if (!bm || !bm->indexed()) {
        krnPaletteFree(handle);
        return;
    }
    std::vector<Rgb>& pal = bm->palette;
    pal = modulePalette(handle, state_->bits);
    krnPaletteFree(handle);
    // Every index in the image gets an entry; those past the palette are black. The row
    // callback noted the largest index of each row (rows that never came hold zeros).
    uint32_t top = 0;
    for (uint8_t t : state_->rowTop) top = std::max(top, uint32_t(t));
    if (pal.size() <= top) pal.resize(size_t(top) + 1, Rgb{});
}

}  // namespace routines

BitmapSource::BitmapSource(const Bitmap& bitmap, const Progress& progress)
    : src_(bitmap), progress_(progress) {}

void BitmapSource::describe(HostBitmap& hb) const {
    hb.height = src_.height;
    hb.bitsPerPixel = src_.bitsPerPixel;
    hb.rowOrder = src_.bottomUp ? ROW_ORDER_BOTTOM_UP : 0;
}

int32_t BitmapSource::convert(int32_t depth, ConvertedImage& image, ColourTable& colours) {
    if (depth != 32 && (depth < 1 || depth > 8)) return STATUS_BAD_BITS_PER_PIXEL;
    depth_ = depth;
    image.width = src_.width;
    image.height = src_.height;
    image.bytesPerLine = int32_t(paddedStride(src_.width, depth));
    if (depth <= 8) {
        indexed_ = reduceColours(src_, depth);
        for (size_t i = 0; i < indexed_.palette.size() && i < 256; ++i) {
            const Rgb c = indexed_.palette[i];
            uint8_t* e = colours.entries[i];
            e[0] = c.b;
            e[1] = c.g;
            e[2] = c.r;
            e[3] = 0;
        }
    }
    return STATUS_SUCCESS;
}

int32_t BitmapSource::row(int32_t rowIndex, uint8_t* out, size_t bytes) {
    if (rowIndex >= src_.height) return kStatusRowOutOfRange;
    // rowIndex counts stored rows: bottom-up storage is fetched from height - 1 down.
    const int32_t y = src_.bottomUp ? src_.height - 1 - rowIndex : rowIndex;
    std::memset(out, 0, bytes);
    if (depth_ <= 8) {
        const uint8_t* idx = indexed_.indices.data() + size_t(y) * size_t(src_.width);
        for (int32_t x = 0; x < src_.width; ++x) packedSet(out, x, depth_, idx[x]);
    } else if (src_.bitsPerPixel == 32) {
        copyPixels32(out, src_.row(y), size_t(src_.width));  // already blue, green, red
    } else {
        for (int32_t x = 0; x < src_.width; ++x) {
            const Rgb c = src_.pixel(x, y);
            uint8_t* p = out + size_t(x) * 4;
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
    }
    if (progress_.report) progress_.report(progress_.context, ++done_, src_.height);
    return STATUS_SUCCESS;
}

void setModulePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(moduleMutex);
    modulePath = path;
}

std::string configuredModulePath() {
    std::lock_guard<std::mutex> lock(moduleMutex);
    return modulePath;
}

Status loadModule() {
    Status status;
    entries(status);
    return status;
}

Status info(const std::string& path, ImageInfo& out) {
    Status status;
    const platform::ModuleEntries* m = entries(status);
    if (!m) return status;
    if (path.empty()) return Status::fail(STATUS_NO_FILE_NAME);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return Status::fail(STATUS_OPEN_FAILED, "cannot open file: is a directory");
    ImageInfo result{};
    const int32_t code = infoOfFile(m->info, path.c_str(), result);
    if (code != STATUS_SUCCESS) return Status::fail(code, infoFailure(code, path));
    result.compression[sizeof result.compression - 1] = '\0';
    out = result;
    return Status::success();
}

Status load(const std::string& path, Bitmap& out, const Progress& progress) {
    ImageInfo inf{};
    const Status status = info(path, inf);
    if (!status.ok()) return status;
    return load(path, inf, out, progress);
}

void probeFile(const std::string& path, FileProbe& out) {
    out = FileProbe{};
    std::error_code ec;
    if (path.empty() || std::filesystem::is_directory(path, ec)) return;
    const int32_t file = krnOpen(path.c_str(), KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION);
    if (file < 0) return;
    out.opened = true;
    uint8_t header[100];
    int32_t got = 0;
    while (got < int32_t(sizeof header)) {
        const int32_t n = krnRead(file, header + got, uint32_t(sizeof header) - uint32_t(got));
        if (n <= 0) break;
        got += n;
    }
    out.type = detectType(header, size_t(got));
    if (out.type == FileType::Xwd) {
        Status status;
        if (const platform::ModuleEntries* m = entries(status)) {
            ImageInfo result{};
            InfoRequest request{};
            request.fileHandle = file;
            request.info = &result;
            const int32_t code = m->info(&request);
            result.compression[sizeof result.compression - 1] = '\0';
            out.info = code == STATUS_SUCCESS ? Status::success() : Status::fail(code);
            out.imageInfo = result;
            out.length = xwdLengthVerdict(header, size_t(got), krnFileLength(file));
        } else {
            out.info = status;
        }
    }
    krnClose(file);
    // Words for a refusal, only then (they may open the file again).
    if (!out.info.ok() && out.info.detail.empty() && out.info.code != STATUS_OPEN_FAILED)
        out.info = Status::fail(out.info.code, infoFailure(out.info.code, path));
}

Status load(const std::string& path, const ImageInfo& inf, Bitmap& out, const Progress& progress,
            bool lengthChecked, RowGate* gate) {
    struct EndGate {  // on every way out, so that a writer waiting on the rows never hangs
        RowGate* gate;
        ~EndGate() {
            if (gate) gate->ended();
        }
    } endGate{gate};
    Status status;
    const platform::ModuleEntries* m = entries(status);
    if (!m) return status;
    // Before the bitmap: memory follows the data present, and the layout the rows will have.
    PinnedInput pin;
    std::string name;
    status = pinForLoad(*m, path, inf, !lengthChecked, pin, name);
    if (!status.ok()) return status;
    routines::Session session(out, inf.width, inf.height, inf.bitsPerPixel, progress);
    status = session.prepare();
    if (!status.ok()) return status;
    // Pages written a little ahead of the rows only: an input still arriving (a stream, whose
    // length nobody knows yet) may end early, and then costs what it held and that lead.
    PageToucher toucher(out.data.data(), out.data.size(), kBitmapLead);
    session.writeBehind(&toucher);
    session.publishTo(gate);
    if (gate) gate->opened();
    LoadRequest request{};
    request.fileName = name.c_str();
    request.bitmap = session.hostBitmap();
    request.rowCallback = routines::rowCallback;
    const int32_t code = m->load(&request);
    session.finish();
    if (code != STATUS_SUCCESS) return moduleFailure(code, name);
    if (session.rowsDelivered() < inf.height) return endedEarly(session.rowsDelivered(), inf.height);
    if (gate) gate->rowsReady(inf.height);  // indexed rows: with their palette, now in place
    return Status::success();
}

namespace {

// What hostData[0] points to during loadRows.
struct StreamState {
    RowSink* sink = nullptr;
    int32_t height = 0, bits = 0;
    int32_t rowsDelivered = 0;
    bool begun = false;
    Progress progress;
    int64_t done = 0;
};

int32_t streamRow(int32_t, HostBitmap* hb, uint8_t* row, int32_t, int32_t rowIndex,
                  int32_t rowCount, int32_t) {
    try {
        StreamState* st = hb ? static_cast<StreamState*>(hb->hostData[0]) : nullptr;
        if (!st || !st->sink || !row) return STATUS_BAD_POINTER;
        if (rowCount != 1 || rowIndex < 0 || rowIndex >= st->height) return kStatusRowOutOfRange;
        if (!st->begun) {
            st->begun = true;
            std::vector<Rgb> palette;
            if (st->bits <= 8) {
                palette = modulePalette(hb->palette, st->bits);
                palette.resize(size_t(1) << st->bits, Rgb{});
            }
            st->sink->begin(palette);
        }
        ++st->rowsDelivered;
        if (st->progress.report) st->progress.report(st->progress.context, ++st->done, st->height);
        return st->sink->row(rowIndex, row) ? STATUS_SUCCESS : kStatusStoppedBySink;
    } catch (...) {
        return STATUS_NO_MEMORY;
    }
}

}  // namespace

namespace {

Status rowsInto(const std::string& path, const ImageInfo& inf, RowSink& sink,
                const Progress& progress, bool lengthCheck) {
    Status status;
    const platform::ModuleEntries* m = entries(status);
    if (!m) return status;
    // In load()'s order: a file too short for its header says so before its size is judged.
    PinnedInput pin;
    std::string name;
    status = pinForLoad(*m, path, inf, lengthCheck, pin, name);
    if (!status.ok()) return status;
    if (!loadableBits(inf.bitsPerPixel)) return Status::fail(STATUS_BAD_BITS_PER_PIXEL);
    status = Bitmap::fits(inf.width, inf.height, storageBits(inf.bitsPerPixel));
    if (!status.ok()) return status;
    StreamState state;
    state.sink = &sink;
    state.height = inf.height;
    state.bits = inf.bitsPerPixel;
    state.progress = progress;
    HostBitmap hb{};
    hb.height = inf.height;
    hb.bitsPerPixel = inf.bitsPerPixel;
    hb.hostData[0] = &state;
    LoadRequest request{};
    request.fileName = name.c_str();
    request.bitmap = &hb;
    request.rowCallback = streamRow;
    const int32_t code = m->load(&request);
    krnPaletteFree(hb.palette);
    if (code != STATUS_SUCCESS) return moduleFailure(code, name);
    if (state.rowsDelivered < inf.height) return endedEarly(state.rowsDelivered, inf.height);
    return Status::success();
}

// The first row, and no more.
class FirstRowOnly : public RowSink {
public:
    void begin(const std::vector<Rgb>&) override {}
    bool row(int32_t, const uint8_t*) override { return false; }
};

}  // namespace

Status loadRows(const std::string& path, const ImageInfo& inf, RowSink& sink,
                const Progress& progress, bool lengthChecked) {
    return rowsInto(path, inf, sink, progress, !lengthChecked);
}

Status checkHeaderDecodes(const std::string& path, const ImageInfo& inf) {
    FirstRowOnly sink;
    const Status st = rowsInto(path, inf, sink, {}, false);
    // Rows that are not there are the length check's to tell, or not known (a header only).
    if (st.ok() || st.code == kStatusStoppedBySink || st.code == STATUS_READ_FAILED) return Status::success();
    return st;
}

namespace {
// Stops a load at its first row: the palette is in the bitmap by then.
int32_t stopAtFirstRow(int32_t, HostBitmap*, uint8_t*, int32_t, int32_t, int32_t, int32_t) {
    return kStatusStoppedBySink;
}
}  // namespace

Status loadPalette(const std::string& path, const ImageInfo& inf, std::vector<Rgb>& palette) {
    Status status;
    const platform::ModuleEntries* m = entries(status);
    if (!m) return status;
    if (inf.bitsPerPixel < 1 || inf.bitsPerPixel > 8) return Status::fail(STATUS_BAD_BITS_PER_PIXEL);
    HostBitmap hb{};
    hb.height = inf.height;
    hb.bitsPerPixel = inf.bitsPerPixel;
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &hb;
    request.rowCallback = stopAtFirstRow;
    const int32_t code = m->load(&request);
    // The module makes the palette after the header and colour map and before it reads any
    // image data: a load that got that far ends at the first row, or short of its data.
    const bool made = code == kStatusStoppedBySink || code == STATUS_READ_FAILED || hb.palette;
    if (made) {
        palette = modulePalette(hb.palette, inf.bitsPerPixel);
        palette.resize(size_t(1) << inf.bitsPerPixel, Rgb{});
    }
    krnPaletteFree(hb.palette);
    if (made) return Status::success();
    return code == STATUS_SUCCESS ? Status::fail(STATUS_READ_FAILED, "no palette") : moduleFailure(code, path);
}

Status save(const std::string& path, const Bitmap& bitmap, int32_t format, int32_t bitsPerPixel,
            const Progress& progress) {
    Status status;
    const platform::ModuleEntries* m = entries(status);
    if (!m) return status;
    if (path.empty()) return Status::fail(STATUS_NO_FILE_NAME);
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.data.size() < bitmap.stride * size_t(bitmap.height) ||
        bitmap.stride < paddedStride(bitmap.width, bitmap.bitsPerPixel))
        return Status::fail(STATUS_BAD_POINTER, "bitmap is empty or inconsistent");
    BitmapSource source(bitmap, progress);
    HostBitmap hb{};
    source.describe(hb);
    return saveSource(path, source, hb, format, bitsPerPixel);
}

Status saveSource(const std::string& path, SaveSource& source, const HostBitmap& description,
                  int32_t format, int32_t bitsPerPixel) {
    Status status;
    const platform::ModuleEntries* m = entries(status);
    if (!m) return status;
    SaveSession session(source);
    session.bitmap.height = description.height;
    session.bitmap.bitsPerPixel = description.bitsPerPixel;
    session.bitmap.rowOrder = description.rowOrder;
    session.request.fileName = path.c_str();
    session.request.bitsPerPixel = bitsPerPixel;
    session.request.format = format;
    // Buffered writes: the module writes a row per krnWrite. A failure to write the last
    // buffered bytes shows at krnClose, whose result the module does not examine; the
    // kernel tells it here instead.
    const bool buffered = krnWriteBufferBegin() == 0;
    // The module's status says only that a write failed; the system's reason is in errno,
    // which the kernel's failing write set (on this thread) and nothing after it clears.
    errno = 0;
    const int32_t code = session.run(m->save);
    const int saveError = errno;
    errno = 0;
    const bool written = !buffered || krnWriteBufferEnd() == 0;
    const int endError = errno;
    auto writeFailed = [](int error) {
        return Status::fail(STATUS_WRITE_FAILED,
                            error ? std::string("write failed: ") + std::strerror(error) : std::string());
    };
    if (code == STATUS_WRITE_FAILED) return writeFailed(saveError);
    if (code != STATUS_SUCCESS) return Status::fail(code);
    if (!written) return writeFailed(endError ? endError : saveError);
    return Status::success();
}

int32_t defaultDepth(const Bitmap& bm) {
    if (!bm.indexed()) return 24;
    return bm.palette.size() <= 2 ? 1 : bm.palette.size() <= 16 ? 4 : 8;
}

}  // namespace xwdhost
