/*
 * Acts as the host around one probe and one load, and aborts on a broken promise. probeAndLoad
 * first has describe run fltInfo on a handle opened here, then compares the answer with values
 * worked out from the raw bytes, then runs fltLoad with checkRow as its row callback. The callback
 * has no pointer of its own to the run, so it finds the plan, geometry and outcome through the
 * file-wide session pointer, which is set just for the length of fltLoad. After the load come the
 * checks for changed structures and leaks, and the palette is copied out and freed last.
 */
#include "load_check.h"

#include <cstdio>
#include <cstring>

#include "mem_kernel.h"

namespace fuzzhost {

namespace {

// The fills give each byte a known value before a call, so a later memcmp shows a write to a field
// that had to stay as it was.
constexpr uint8_t INFO_FILL = 0x5A;
constexpr uint8_t BITMAP_FILL = 0x6B;
constexpr int32_t CONTEXT = 0x0c0de;
constexpr int32_t VALUE = 0x5eed;
uint8_t untouchedPalette;  // its address marks a palette field that the module never wrote

// Borrows pointers to the caller's plan and to locals of probeAndLoad, so it must not be used once
// fltLoad has returned.
struct Session {
    const LoadPlan* plan;
    const ImageInfo* geometry;
    LoadOutcome* outcome;
    HostBitmap* bitmap;
    bool callbackSaidStop;
};

Session* session = nullptr;  // one load at a time: libFuzzer runs inputs one after another

// Builds the value byte by byte, so neither alignment nor the machine's byte order matters: 00 00
// 00 64 gives 100. The caller makes sure that four bytes are there.
uint32_t big32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

[[noreturn]] void broken(const char* what) { memk::fail(what); }

// Returns 1 to let the load go on; another value ends it, and probeAndLoad then expects fltLoad to
// return that same value.
int32_t checkRow(int32_t context, HostBitmap* bitmap, uint8_t* row, int32_t rowFlags,
                 int32_t rowIndex, int32_t rowCount, int32_t callbackValue) {
    Session& s = *session;
    if (s.callbackSaidStop) broken("RowCallback called after it stopped the load");
    if (context != CONTEXT || callbackValue != VALUE) broken("RowCallback context or value");
    if (bitmap != s.bitmap) broken("RowCallback with another HostBitmap");
    if (rowCount != 1) broken("row count other than 1");
    if (row == nullptr) broken("null row");
    // The module must store the palette field before the first row. Null is a valid value there,
    // meaning no palette, which is why the marker address and not null stands for "never written".
    if (bitmap->palette == &untouchedPalette) broken("a row before the palette was stored");
    if (bitmap->palette != nullptr && !memk::isLivePalette(bitmap->palette))
        broken("the palette field holds no palette of the kernel");
    if (s.geometry == nullptr) broken("rows from a file whose fault-free probe failed");
    const ImageInfo& g = *s.geometry;
    const auto height = static_cast<uint32_t>(g.height);
    // The rows counted so far are the index that this row must have. A negative rowIndex turns
    // into a large unsigned number and fails the comparison too.
    const uint64_t index = s.outcome->rows;
    if (static_cast<uint32_t>(rowIndex) != index) broken("rows out of order");
    if (index >= height) broken("more rows than the probe announced");
    // An image of one row needs both flags on it, as index 0 is then also height - 1.
    int32_t flags = ROW_FLAGS_BASE;
    if (index == 0) flags |= ROW_FLAG_FIRST;
    if (index == height - 1u) flags |= ROW_FLAG_LAST;
    if (rowFlags != flags) broken("row flags");

    // Every byte that the host may take from the row: a short row shows up under ASan.
    const uint64_t n = rowBytes(g);
    // The volatile store keeps the compiler from dropping the loop, whose reads are the actual
    // check.
    volatile uint8_t sink = 0;
    uint8_t acc = 0;
    for (uint64_t i = 0; i < n; ++i) acc = static_cast<uint8_t>(acc + row[i]);
    sink = acc;
    (void)sink;
    if (s.plan->keepRows) s.outcome->keptRows.emplace_back(row, row + n);

    ++s.outcome->rows;
    // A stopValue of 1 means "go on" to the module, so such a plan does not count as a stop. The
    // row that stops the load is already included in rows.
    if (s.plan->stopAtRow >= 0 && static_cast<uint64_t>(s.plan->stopAtRow) == index &&
        s.plan->stopValue != 1) {
        s.callbackSaidStop = true;
        s.outcome->stopped = true;
        return s.plan->stopValue;
    }
    return 1;
}

// What a fault-free probe of the input must report, worked out from the bytes alone.
void checkInfoAgainstBytes(const LoadOutcome& o) {
    // Sizes below 8 cannot hold the two words that tell the formats apart. Beyond that the
    // header's claim is judged before the file's length: 99 bytes claiming size 100 and version 7
    // call for STATUS_READ_FAILED, while a claimed size of 99 with version 7 calls for
    // STATUS_BAD_FORMAT.
    const uint8_t* d = memk::inputData();
    const size_t size = memk::inputSize();
    int32_t expected = STATUS_BAD_FORMAT;
    bool x11 = false, x10 = false;
    if (size < 8) {
        expected = STATUS_READ_FAILED;
    } else {
        const uint32_t headerSize = big32(d);
        const uint32_t version = big32(d + 4);
        x11 = headerSize >= 100 && version == 7;
        x10 = !x11 && headerSize >= 40 && version == 6;
        if (x11) expected = size < 100 ? STATUS_READ_FAILED : STATUS_SUCCESS;
        if (x10) expected = size < 40 ? STATUS_READ_FAILED : STATUS_SUCCESS;
    }
    if (o.infoStatus != expected) {
        std::fprintf(stderr, "fltInfo gave %d, the bytes call for %d\n", o.infoStatus, expected);
        broken("fltInfo status");
    }
    // Past this point the file has at least 100 bytes for X11 or 40 for X10, so the reads below,
    // which end at offsets 51 and 27, stay inside it.
    if (expected != STATUS_SUCCESS) return;
    const ImageInfo& i = o.info;
    if (x11) {
        const uint32_t depth = big32(d + 12);
        const bool ok = i.format == FORMAT_XWD_X11 &&
                        static_cast<uint32_t>(i.width) == big32(d + 16) &&
                        static_cast<uint32_t>(i.height) == big32(d + 20) &&
                        i.bitsPerPixel == (depth <= 8 ? static_cast<int32_t>(depth) : 32) &&
                        i.dataSize == big32(d + 20) * big32(d + 48);
        if (!ok) broken("fltInfo values of an X11 header");
    } else {
        // The sizes are multiplied as 32-bit unsigned values and wrap for huge headers, and the
        // expected dataSize wraps with them. Width 10, 1 plane and height 3 give (10 + 31) / 32 =
        // 1 word, so 4 bytes a row and 12 in all.
        const uint32_t width = big32(d + 20), height = big32(d + 24), planes = big32(d + 12);
        const bool ok = i.format == FORMAT_XWD_X10 && static_cast<uint32_t>(i.width) == width &&
                        static_cast<uint32_t>(i.height) == height &&
                        i.bitsPerPixel == static_cast<int32_t>(planes) &&
                        i.dataSize == ((width * planes + 31u) / 32u) * 4u * height;
        if (!ok) broken("fltInfo values of an X10 header");
    }
}

// Fills infoStatus and info. After a failed open or a failed fltInfo, info still holds the fill
// pattern and must not be used as geometry.
void describe(LoadOutcome* o) {
    std::memset(&o->info, INFO_FILL, sizeof o->info);
    ImageInfo before;
    std::memcpy(&before, &o->info, sizeof before);
    const int32_t file = krnOpen(memk::INPUT_NAME, KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION);
    if (file < 0) {
        o->infoStatus = STATUS_OPEN_FAILED;  // a planned open fault hit the host's own open
        return;
    }
    InfoRequest request;
    request.host0 = 0x7777;
    request.fileHandle = file;
    request.info = &o->info;
    o->infoStatus = fltInfo(&request);
    if (request.host0 != 0x7777 || request.fileHandle != file || request.info != &o->info)
        broken("fltInfo changed its request");
    // The one file that may be open is the handle opened above; fltInfo has to leave it open for
    // its owner to close.
    if (memk::outstandingFiles() != 1) broken("fltInfo opened or closed a file");
    krnClose(file);
    if (memk::outstandingBlocks() != 0) broken("fltInfo left kernel blocks");
    const int32_t s = o->infoStatus;
    if (s != STATUS_SUCCESS && s != STATUS_NO_MEMORY && s != STATUS_READ_FAILED &&
        s != STATUS_BAD_FORMAT)
        broken("fltInfo status outside its documented set");
    if (s != STATUS_SUCCESS) {
        if (std::memcmp(&before, &o->info, sizeof before) != 0)
            broken("a failed fltInfo changed the ImageInfo");
        return;
    }
    const ImageInfo& i = o->info;
    for (int k = 0; k < 4; ++k)
        if (i.host1[k] != before.host1[k]) broken("fltInfo wrote a field of the host's");
    if (i.host2 != before.host2) broken("fltInfo wrote a field of the host's");
    // Five bytes include the terminating zero, so a longer name that begins with "None" fails.
    if (std::memcmp(i.compression, "None", 5) != 0) broken("compression name");
    if (i.fixedZero != 0 || i.fixedOne != 1) broken("fixed fields");
    if (i.format != FORMAT_XWD_X11 && i.format != FORMAT_XWD_X10) broken("format identifier");
}

}  // namespace

// Both factors are widened from unsigned 32-bit values, so the product plus 7 fits in 64 bits.
// Width 10 at 1 bit gives 17 / 8 = 2 bytes.
uint64_t rowBytes(const ImageInfo& info) {
    return (uint64_t{static_cast<uint32_t>(info.width)} * static_cast<uint32_t>(info.bitsPerPixel) +
            7) /
           8;
}

bool documentedLoadStatus(int32_t status) {
    return status == STATUS_SUCCESS || status == STATUS_NO_MEMORY || status == STATUS_READ_FAILED ||
           status == STATUS_BAD_FORMAT || status == STATUS_BAD_POINTER;
}

LoadOutcome probeAndLoad(const LoadPlan& plan) {
    LoadOutcome o;
    const uint64_t injectedBefore = memk::counts().injected;
    describe(&o);
    // The injected counter is compared before and after, which tells a fault that was really
    // carried out from one merely planned.
    o.faultInProbe = memk::counts().injected != injectedBefore;
    // An injected fault may change the status for reasons that the bytes do not show, so only an
    // undisturbed probe is compared with them.
    if (plan.geometry == nullptr && !o.faultInProbe) checkInfoAgainstBytes(o);
    const uint64_t injectedBeforeLoad = memk::counts().injected;

    HostBitmap bitmap;
    std::memset(&bitmap, BITMAP_FILL, sizeof bitmap);
    bitmap.palette = &untouchedPalette;
    HostBitmap bitmapBefore;
    std::memcpy(&bitmapBefore, &bitmap, sizeof bitmap);
    LoadRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileName = memk::INPUT_NAME;
    request.bitmap = &bitmap;
    request.rowCallback = checkRow;
    request.callbackValue = VALUE;
    request.host[0] = 11, request.host[1] = 12, request.host[2] = 13;
    request.callbackContext = CONTEXT;
    LoadRequest requestBefore;
    std::memcpy(&requestBefore, &request, sizeof request);

    // Without geometry from the plan or from a successful probe this stays null, and checkRow then
    // rejects the first row it gets.
    const ImageInfo* geometry = plan.geometry;
    if (geometry == nullptr && o.infoStatus == STATUS_SUCCESS) geometry = &o.info;
    Session s{&plan, geometry, &o, &bitmap, false};
    session = &s;
    o.status = fltLoad(&request);
    session = nullptr;
    o.faultInLoad = memk::counts().injected != injectedBeforeLoad;

    if (std::memcmp(&request, &requestBefore, sizeof request) != 0)
        broken("fltLoad changed its request");
    // The palette is the one field fltLoad may write; copying it over leaves the memcmp to judge
    // all the others.
    bitmapBefore.palette = bitmap.palette;
    if (std::memcmp(&bitmap, &bitmapBefore, sizeof bitmap) != 0)
        broken("fltLoad wrote a field of the HostBitmap other than palette");
    if (memk::outstandingFiles() != 0) broken("fltLoad left a file open");
    if (memk::outstandingBlocks() != 0) broken("fltLoad left kernel blocks");

    if (o.stopped) {
        if (o.status != plan.stopValue) broken("the callback's value did not end the load");
    } else if (!documentedLoadStatus(o.status) &&
               !(plan.openMayFail && o.faultInLoad && o.status == STATUS_OPEN_FAILED)) {
        std::fprintf(stderr, "fltLoad returned %d\n", o.status);
        broken("fltLoad status outside its documented set");
    }
    if (o.status == STATUS_SUCCESS) {
        if (geometry == nullptr || o.rows != static_cast<uint32_t>(geometry->height))
            broken("success without every announced row");
        if (bitmap.palette == &untouchedPalette) broken("success without the palette field");
    }
    // A palette field set to null counts as written, but paletteCount then stays -1.
    o.paletteWritten = bitmap.palette != &untouchedPalette;
    if (o.paletteWritten && bitmap.palette != nullptr) {
        if (!memk::isLivePalette(bitmap.palette)) broken("palette field without a palette");
        o.paletteCount = memk::paletteEntries(bitmap.palette, o.palette);
        memk::freePalette(bitmap.palette);
    }
    // Comes after the free above, so a palette still alive here is one that fltLoad made but did
    // not store in the bitmap.
    if (memk::outstandingPalettes() != 0) broken("palettes made and not handed to the host");
    return o;
}

// The 64-bit FNV-1a hash, which xors each byte in before multiplying; empty input gives the
// starting constant.
uint64_t fnv1a(const uint8_t* data, size_t size) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
    return h;
}

}  // namespace fuzzhost
