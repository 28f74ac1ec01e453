// The C functions the viewer's worker calls: decode an XWD file held in memory to RGBA pixels
// with what `xwdtool info` shows about it, and write RGBA pixels as an XWD file. Everything
// goes through the reference host (xwdhost) and the module linked into this program, on the
// reference kernel; files are kernel memory files on the way in and an in-memory file system
// file on the way out.
//
// Each call returns a ViewerResult that the caller reads through the accessors and frees with
// xwdViewerRelease; nothing is kept between calls.
#if defined(__EMSCRIPTEN__)
#include <emscripten.h>
#else
// Built natively for the benchmark (web/bench/native_decode.cpp), which times the same calls.
#define EMSCRIPTEN_KEEPALIVE
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "xwdhost/bitmap.h"
#include "xwdhost/decode_limits.h"
#include "xwdhost/host.h"
#include "xwdhost/input.h"
#include "xwdhost/xwd_header.h"

namespace {

using namespace xwdhost;

struct ViewerResult {
    int32_t code = STATUS_SUCCESS;
    std::string message;     // a failure in words
    std::string info;        // JSON: what the info panel shows (ASCII only)
    std::string windowName;  // the window name's bytes as stored (the page decodes them)
    PixelData pixels;           // decode: width x height RGBA
    std::vector<uint8_t> file;  // encode: the XWD file
    int32_t width = 0, height = 0;
};

// The bytes of a file the page hands over, registered as a kernel memory file when decoded.
struct ViewerInput {
    std::vector<uint8_t> bytes;
};

ViewerResult* failed(ViewerResult* r, const Status& status) {
    r->code = status.code;
    r->message = statusWords(status);
    return r;
}

#if defined(__EMSCRIPTEN__)
EM_JS(void, reportProgress, (double done, double total), {
    if (Module["onProgress"]) Module["onProgress"](done, total);
});
#else
void reportProgress(double, double) {}
#endif

// Reports a row count every 1/64 of the rows, so that progress costs nothing per row.
void progressStep(void* context, int64_t done, int64_t total) {
    int64_t& next = *static_cast<int64_t*>(context);
    if (done >= next || done == total) {
        reportProgress(double(done), double(total));
        next = done + (total + 63) / 64;
    }
}

// Rows as the host hands them (palette indices of 1 to 8 bits, or blue, green, red, x) to
// RGBA, opaque.
class RgbaSink : public RowSink {
public:
    RgbaSink(PixelData& out, int32_t width, int32_t bits)
        : out_(out), width_(size_t(width)), bits_(bits) {}

    void begin(const std::vector<Rgb>& palette) override {
        for (size_t i = 0; i < palette.size() && i < 256; ++i) {
            const Rgb c = palette[i];
            lookup_[i] = uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | 0xFF000000u;
        }
    }

    bool row(int32_t y, const uint8_t* data) override {
        uint8_t* dst = out_.data() + size_t(y) * width_ * 4;
        if (bits_ == 32) {
            // Blue, green, red, x to red, green, blue, opaque: whole little-endian 32-bit words,
            // shifts and masks that the compiler vectorises (byte shuffles it would not).
            for (size_t x = 0; x < width_; ++x) {
                uint32_t v;
                std::memcpy(&v, data + 4 * x, 4);
                v = (v >> 16 & 0xFFu) | (v & 0xFF00u) | (v & 0xFFu) << 16 | 0xFF000000u;
                std::memcpy(dst + 4 * x, &v, 4);
            }
        } else if (bits_ == 8) {
            for (size_t x = 0; x < width_; ++x, dst += 4) store(dst, lookup_[data[x]]);
        } else {
            for (size_t x = 0; x < width_; ++x, dst += 4)
                store(dst, lookup_[packedGet(data, int32_t(x), bits_)]);
        }
        return true;
    }

private:
    static void store(uint8_t* p, uint32_t v) {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        p[3] = uint8_t(v >> 24);
    }
    PixelData& out_;
    size_t width_;
    int32_t bits_;
    uint32_t lookup_[256] = {};
};

void addField(std::string& json, const char* key, const std::string& value, bool quoted) {
    if (json.size() > 1) json += ',';
    json += '"';
    json += key;
    json += "\":";
    if (quoted) json += '"' + value + '"';
    else json += value;
}

// What `xwdtool info` tells of a file: the module's figures and the header's fields.
std::string describeFile(const ImageInfo& inf, const XwdHeader& h) {
    std::string j = "{";
    using F = XwdFieldId;
    auto n = [&h](XwdFieldId id) { return std::to_string(h.get(id)); };
    addField(j, "generation", h.generation == 11 ? "X11" : "X10", true);
    addField(j, "width", std::to_string(inf.width), false);
    addField(j, "height", std::to_string(inf.height), false);
    addField(j, "bitsPerPixel", std::to_string(inf.bitsPerPixel), false);
    addField(j, "dataSize", std::to_string(h.dataBytes()), false);
    addField(j, "format", pixmapFormatName(h), true);
    addField(j, "fileLength", std::to_string(h.fileLength), false);
    if (h.generation == 11) {
        addField(j, "depth", n(F::PixmapDepth), false);
        addField(j, "fileBitsPerPixel", n(F::BitsPerPixel), false);
        addField(j, "visualClass", visualClassName(h.get(F::VisualClass)), true);
        addField(j, "byteOrder", bitOrderName(h.get(F::ByteOrder)), true);
        addField(j, "bitOrder", bitOrderName(h.get(F::BitmapBitOrder)), true);
        addField(j, "bitmapUnit", n(F::BitmapUnit), false);
        addField(j, "bitmapPad", n(F::BitmapPad), false);
        addField(j, "bytesPerLine", n(F::BytesPerLine), false);
        addField(j, "colourMapEntries", n(F::Ncolors), false);
        addField(j, "colormapEntries", n(F::ColormapEntries), false);
        char masks[40];
        std::snprintf(masks, sizeof masks, "%06llx %06llx %06llx",
                      static_cast<unsigned long long>(h.get(F::RedMask)),
                      static_cast<unsigned long long>(h.get(F::GreenMask)),
                      static_cast<unsigned long long>(h.get(F::BlueMask)));
        addField(j, "masks", masks, true);
    } else {
        addField(j, "depth", n(F::DisplayPlanes), false);
        addField(j, "displayType", n(F::DisplayType), false);
        addField(j, "colourMapEntries", n(F::WindowNcolors), false);
    }
    addField(j, "windowWidth", n(F::WindowWidth), false);
    addField(j, "windowHeight", n(F::WindowHeight), false);
    addField(j, "windowX", n(F::WindowX), false);
    addField(j, "windowY", n(F::WindowY), false);
    addField(j, "windowNameCut", h.windowNameCut ? "true" : "false", false);
    return j + "}";
}

ViewerResult* decode(ViewerInput* input, uint32_t maxPixels, ViewerResult* r) {
    const size_t size = input->bytes.size();
    if (xwdSignature(input->bytes.data(), size) == 0)
        return failed(r, Status::fail(STATUS_BAD_FORMAT,
                                      size < 8 ? "not an XWD file (" + std::to_string(size) + " bytes)"
                                               : std::string("not an XWD file")));
    MemoryInput memory;
    Status status = memory.open(std::move(input->bytes), "page");
    if (!status.ok()) return failed(r, status);
    ImageInfo inf{};
    status = info(memory.name(), inf);
    if (!status.ok()) return failed(r, status);
    XwdHeader header;
    status = readXwdHeader(memory.name(), header);
    if (!status.ok()) return failed(r, status);
    r->info = describeFile(inf, header);
    r->windowName = header.windowName;
    r->width = inf.width;
    r->height = inf.height;
    if (inf.width < 1 || inf.height < 1)
        return failed(r, Status::fail(STATUS_BAD_FORMAT, "image size " + std::to_string(inf.width) +
                                                             " x " + std::to_string(inf.height) +
                                                             " cannot be decoded"));
    DecodeOptions limit;
    limit.maxPixels = maxPixels;
    status = checkPixelLimit(uint64_t(inf.width), uint64_t(inf.height), limit);
    if (!status.ok()) return failed(r, status);
    const uint64_t pixels = uint64_t(inf.width) * uint64_t(inf.height);
    // Checked before the pixels are allocated: memory follows the data the file holds.
    status = checkXwdLength(memory.name());
    if (!status.ok()) return failed(r, status);
    r->pixels.resize(size_t(pixels) * 4);  // calloc'd: no pass over it before the rows
    RgbaSink sink(r->pixels, inf.width, inf.bitsPerPixel);
    int64_t next = 0;
    status = loadRows(memory.name(), inf, sink, Progress{progressStep, &next});
    if (!status.ok()) {
        r->pixels = PixelData();
        return failed(r, status);
    }
    return r;
}

ViewerResult* encode(const uint8_t* rgba, int32_t width, int32_t height, int32_t generation,
                     int32_t bits, ViewerResult* r) {
    if (width < 1 || height < 1)
        return failed(r, Status::fail(STATUS_BAD_POINTER, "the picture is empty"));
    Bitmap bitmap;
    Status status = bitmap.allocate(width, height, 32);
    if (!status.ok()) return failed(r, status);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = rgba + size_t(y) * size_t(width) * 4;
        uint8_t* dst = bitmap.row(y);
        for (int32_t x = 0; x < width; ++x, src += 4, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    const int32_t format = generation == 10 ? FORMAT_XWD_X10 : FORMAT_XWD_X11;
    // MEMFS: the file lives in this program's memory and is gone when removed.
    const std::string path = "/tmp/viewer-output.xwd";
    int64_t next = 0;
    status = save(path, bitmap, format, bits, Progress{progressStep, &next});
    if (status.ok()) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) {
            status = Status::fail(STATUS_OPEN_FAILED, "the written file cannot be read back");
        } else {
            uint8_t chunk[65536];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) r->file.insert(r->file.end(), chunk, chunk + n);
            std::fclose(f);
        }
    }
    std::remove(path.c_str());
    if (!status.ok()) return failed(r, status);
    r->width = width;
    r->height = height;
    return r;
}

}  // namespace

extern "C" {

// A buffer of `size` bytes for a file's contents; the page writes the bytes at
// xwdViewerInputBytes, then hands the input to xwdViewerDecode, which frees it.
EMSCRIPTEN_KEEPALIVE ViewerInput* xwdViewerInput(uint32_t size) {
    try {
        auto input = std::make_unique<ViewerInput>();
        input->bytes.resize(size);
        return input.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
EMSCRIPTEN_KEEPALIVE uint8_t* xwdViewerInputBytes(ViewerInput* input) { return input->bytes.data(); }

// Decodes the file; pictures of more than maxPixels pixels are refused as too large.
EMSCRIPTEN_KEEPALIVE ViewerResult* xwdViewerDecode(ViewerInput* input, uint32_t maxPixels) {
    std::unique_ptr<ViewerInput> owned(input);
    try {
        return decode(owned.get(), maxPixels, new ViewerResult);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// An XWD file of `generation` (11 or 10) at `bits` per pixel (1, 4, 8, 16, 24, 32) from
// width x height RGBA pixels (alpha ignored).
EMSCRIPTEN_KEEPALIVE ViewerResult* xwdViewerEncode(const uint8_t* rgba, int32_t width,
                                                   int32_t height, int32_t generation,
                                                   int32_t bits) {
    try {
        return encode(rgba, width, height, generation, bits, new ViewerResult);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

EMSCRIPTEN_KEEPALIVE int32_t xwdViewerCode(const ViewerResult* r) { return r->code; }
EMSCRIPTEN_KEEPALIVE const char* xwdViewerMessage(const ViewerResult* r) { return r->message.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* xwdViewerInfo(const ViewerResult* r) { return r->info.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* xwdViewerName(const ViewerResult* r) { return r->windowName.data(); }
EMSCRIPTEN_KEEPALIVE uint32_t xwdViewerNameLength(const ViewerResult* r) { return uint32_t(r->windowName.size()); }
// The decoded pixels, or the file written.
EMSCRIPTEN_KEEPALIVE const uint8_t* xwdViewerData(const ViewerResult* r) {
    return r->file.empty() ? r->pixels.data() : r->file.data();
}
EMSCRIPTEN_KEEPALIVE uint32_t xwdViewerDataSize(const ViewerResult* r) {
    return uint32_t(r->file.empty() ? r->pixels.size() : r->file.size());
}
EMSCRIPTEN_KEEPALIVE int32_t xwdViewerWidth(const ViewerResult* r) { return r->width; }
EMSCRIPTEN_KEEPALIVE int32_t xwdViewerHeight(const ViewerResult* r) { return r->height; }
EMSCRIPTEN_KEEPALIVE void xwdViewerRelease(ViewerResult* r) { delete r; }

}  // extern "C"
