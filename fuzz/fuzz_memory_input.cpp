// fuzz_memory_input: the input bytes arrive on a stream without a length, as from a pipe. They
// go through the host's pipe path: readStream (type check on the first bytes), a MemoryInput
// (a reference-kernel memory file), then fltInfo and fltLoad of the real libxwdfilter on it
// (xwdhost::info, readImage, and loadRows into a sink that may stop early). The module and
// libimgkernel are the fuzz build's own, instrumented like this program; the module is opened
// from beside it as xwdtool opens it.
//
// Checks: every status is one the host documents, with words where the host gives its own; a
// refused stream was no image by its first bytes (or asked for more than a stream may hold);
// a read stream holds the input's first bytes unchanged, as far as the image's header says it
// reaches; the whole input as a disk file gives the same status and the same bitmap as what
// was read (a memory file must behave as a file, and what the stream left unread must not
// matter); no kernel handle on the memory file is left open (unregistering it must
// succeed); leaks are LeakSanitizer's.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xwdfilter/kernel_extras.h"
#include "disk_copy.h"
#include "xwdhost/host.h"
#include "xwdhost/imageio.h"
#include "xwdhost/input.h"

namespace {

[[noreturn]] void fail(const char* what, const xwdhost::Status* s = nullptr) {
    if (s) std::fprintf(stderr, "status %d: %s\n", s->code, s->detail.c_str());
    std::fprintf(stderr, "fuzz_memory_input: %s\n", what);
    std::abort();
}

void require(bool condition, const char* what, const xwdhost::Status* s = nullptr) {
    if (!condition) fail(what, s);
}

void checkStatus(const xwdhost::Status& s, const char* where, bool sinkMayStop = false) {
    switch (s.code) {
        case STATUS_SUCCESS:
        case STATUS_NO_MEMORY:
        case STATUS_READ_FAILED:
        case STATUS_BAD_FORMAT:
        case STATUS_OPEN_FAILED:
        case STATUS_BAD_BITS_PER_PIXEL:
            return;
        case xwdhost::kStatusStoppedBySink:
            if (sinkMayStop) return;
            break;
        default:
            break;
    }
    std::fprintf(stderr, "%s: ", where);
    fail("a status outside the documented ones", &s);
}

uint64_t fnv1a(const uint8_t* data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

// Counts rows and stops at `stopAt` (-1: never).
class CountingSink : public xwdhost::RowSink {
public:
    explicit CountingSink(int64_t stopAt, int32_t height) : stopAt_(stopAt), height_(height) {}
    void begin(const std::vector<xwdhost::Rgb>& palette) override {
        require(!begun_, "RowSink::begin twice");
        begun_ = true;
        paletteSize_ = palette.size();
    }
    bool row(int32_t y, const uint8_t*) override {
        require(begun_, "a row before RowSink::begin");
        require(y >= 0 && y < height_, "a row outside the picture");
        ++rows_;
        return rows_ - 1 != stopAt_;
    }
    int64_t rows() const { return rows_; }

private:
    int64_t stopAt_;
    int32_t height_;
    bool begun_ = false;
    size_t paletteSize_ = 0;
    int64_t rows_ = 0;
};

// Pictures above this many pixels are not loaded into a bitmap (XWD) or refused (PNG): a bitmap
// costs nothing until written in a release build, but an instrumented one touches every byte
// of it once, which for the 2^28 pixels a header can claim takes longer than libFuzzer's
// timeout. loadRows, which holds no bitmap, still runs on every XWD header.
constexpr uint64_t kBitmapPixels = uint64_t(1) << 24;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const xwdhost::Status s = xwdhost::loadModule();
    if (!s.ok()) {
        std::fprintf(stderr, "fuzz_memory_input: the module does not load: %s\n",
                     xwdhost::describe(s).c_str());
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // fmemopen wants at least one byte; the empty stream is a case of its own.
    static const uint8_t nothing = 0;
    std::FILE* stream = size ? fmemopen(const_cast<uint8_t*>(data), size, "rb")
                             : fmemopen(const_cast<uint8_t*>(&nothing), 1, "rb");
    require(stream != nullptr, "fmemopen");
    if (!size) std::fgetc(stream);
    std::vector<uint8_t> bytes;
    xwdhost::FileType type = xwdhost::FileType::Pam;
    // No pixel limit on the stream: the disk copy below, whose length is known, has none.
    xwdhost::StreamOptions streamOptions;
    streamOptions.limitPixels = false;
    const xwdhost::Status read = xwdhost::readStream(stream, bytes, &type, streamOptions);
    std::fclose(stream);
    checkStatus(read, "readStream");
    const xwdhost::FileType bySignature = xwdhost::detectType(data, size);
    if (!read.ok() && read.code == STATUS_NO_MEMORY) {
        // A header that asks for more than a stream may hold.
        require(read.detail.rfind("input too large: ", 0) == 0, "readStream ran out of memory", &read);
        require(size > 0 && bytes.empty(), "a refused stream kept bytes");
        return 0;
    }
    if (!read.ok()) {
        require(read.code == STATUS_BAD_FORMAT, "readStream of memory failed otherwise", &read);
        require(!read.detail.empty(), "readStream refused without words");
        require(type == xwdhost::FileType::Unknown, "a type for a refused stream");
        // Only a stream that is no image by its first bytes, or too short to say, is refused.
        require(bySignature == xwdhost::FileType::Unknown || size < xwdhost::kTypeBytes,
                "an image refused by its first bytes", &read);
        return 0;
    }
    require(type == bySignature, "readStream's type is not the signature's");
    // The stream is read as far as the image's header says: the bytes are the input's first.
    require(bytes.size() <= size && (bytes.empty() || std::memcmp(bytes.data(), data, bytes.size()) == 0),
            "readStream changed the bytes");

    xwdhost::MemoryInput input;
    {
        const xwdhost::Status s = input.open(std::move(bytes), "fuzz");
        require(s.ok(), "MemoryInput::open", &s);
    }
    const uint64_t h = fnv1a(data, size);

    ImageInfo info{};
    bool haveInfo = false;
    if (type == xwdhost::FileType::Xwd) {
        const xwdhost::Status s = xwdhost::info(input.name(), info);
        checkStatus(s, "info");
        haveInfo = s.ok();
    }

    const bool loadBitmaps =
        type != xwdhost::FileType::Xwd || !haveInfo ||
        uint64_t(uint32_t(info.width)) * uint64_t(uint32_t(info.height)) <= kBitmapPixels;
    xwdhost::DecodeOptions options;
    options.maxPixels = kBitmapPixels;
    xwdhost::Bitmap fromMemory;
    xwdhost::FileType loadedType = xwdhost::FileType::Unknown;
    xwdhost::Status loaded;
    if (loadBitmaps) {
        loaded = xwdhost::readImage(input, fromMemory, &loadedType, nullptr, options);
        checkStatus(loaded, "readImage(MemoryInput)");
    }
    if (loadBitmaps && loaded.ok()) {
        require(loadedType == type, "readImage's type");
        if (haveInfo)
            require(fromMemory.width == info.width && fromMemory.height == info.height,
                    "the bitmap is not the size fltInfo gave");
    }

    // Rows into a sink, stopped at a row picked from the input one time in two.
    if (haveInfo && info.height > 0) {
        const int64_t stopAt = (h & 1) ? int64_t((h >> 1) % uint64_t(info.height)) : -1;
        CountingSink sink(stopAt, info.height);
        const xwdhost::Status s = xwdhost::loadRows(input.name(), info, sink);
        checkStatus(s, "loadRows", true);
        if (s.code == xwdhost::kStatusStoppedBySink)
            require(stopAt >= 0 && sink.rows() == stopAt + 1, "a stop the sink did not ask for");
        if (s.ok()) {
            require(!loadBitmaps || loaded.ok(), "loadRows succeeded where readImage failed");
            require(sink.rows() == info.height, "loadRows succeeded short of the height");
        } else if (loadBitmaps && s.code != xwdhost::kStatusStoppedBySink) {
            if (s.code != loaded.code) {
                std::fprintf(stderr, "readImage: %d (%s)\n", loaded.code, loaded.detail.c_str());
                fail("loadRows and readImage disagree", &s);
            }
        }
    }

    // Every handle the module and host opened on the memory file is closed again.
    require(krnMemFileUnregister(input.name().c_str()) == KRN_MEMFILE_OK,
            "the memory file is still open (or gone) after the loads");

    if (!loadBitmaps) return 0;
    // The same bytes as a disk file.
    static const std::string path = fuzzdisk::copyPath("fuzz_memory_input", ".img");
    require(fuzzdisk::write(path, data, size), "cannot write the disk copy");
    xwdhost::Bitmap fromDisk;
    const xwdhost::Status disk = xwdhost::readImage(path, fromDisk, nullptr, nullptr, options);
    if (disk.code != loaded.code) {
        std::fprintf(stderr, "memory: %d (%s), disk: %d (%s)\n", loaded.code,
                     loaded.detail.c_str(), disk.code, disk.detail.c_str());
        fail("a memory file and a disk file with the same bytes load differently");
    }
    if (loaded.ok()) {
        require(fromDisk.width == fromMemory.width && fromDisk.height == fromMemory.height &&
                    fromDisk.bitsPerPixel == fromMemory.bitsPerPixel &&
                    fromDisk.bottomUp == fromMemory.bottomUp &&
                    fromDisk.palette == fromMemory.palette && fromDisk.data == fromMemory.data,
                "a memory file and a disk file with the same bytes give other pixels");
    }
    return 0;
}
