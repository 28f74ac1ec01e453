// libxwdimage: the C interface of xwdimage.h over the host library (xwdhost). The module is
// found and loaded once per process; everything else lives in the image or on the stack, so
// calls on different images may run at once. No exception leaves an exported function.
#include "xwdimage/xwdimage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "library.h"
#include "memory_source.h"
#include "pixel_rows.h"
#include "xwdhost/pinned_input.h"
#include "xwdhost/printable_name.h"
#include "xwdfilter/kernel.h"
#include "xwdfilter/xwdfilter.h"
#include "xwdhost/bitmap.h"
#include "xwdhost/files.h"
#include "xwdhost/host.h"
#include "xwdhost/imageio.h"
#include "xwdhost/input.h"
#include "xwdhost/status.h"
#include "xwdhost/xwd_header.h"

using xwdhost::Bitmap;
using xwdhost::Rgb;
using xwdhost::Status;
using xwdimage::greyOf;
using xwdimage::moduleState;
using xwdimage::ModuleState;
using xwdimage::Stage;
using xwdimage::statusFrom;

struct xwdimage_image {
    std::string path;               // the caller's file; empty for data in memory
    std::string label;              // how messages name the input
    xwdimage::MemorySource memory;  // data given in memory
    xwdhost::HeldDescriptor descriptor;  // a file given by its descriptor (a duplicate)
    ImageInfo module{};             // fltInfo's answer at the opening
    xwdimage_info info{};
    bool described = false;
    std::vector<Rgb> palette;  // indexed images: a colour for each of the 2^bits index values
    std::vector<Rgb> openPalette;  // the palette the opening's load announced (2^bits colours)
    std::string message;
};

namespace {

// ---- statuses -----------------------------------------------------------------------------

// The host's words for a failure, after the input's name when there is one.
std::string words(const std::string& label, const Status& st) {
    const std::string text = xwdhost::describe(st);
    return label.empty() ? text : label + ": " + text;
}

int fail(xwdimage_image* img, int status, std::string message) {
    if (img) img->message = std::move(message);
    return status;
}

int failStatus(xwdimage_image* img, const Status& st, Stage stage) {
    return fail(img, statusFrom(st.code, stage), words(img ? img->label : std::string(), st));
}

// A decode whose load shows another layout or palette than the opening did.
int changed(xwdimage_image* img) {
    return fail(img, XWDIMAGE_E_CHANGED, img->label + ": the file changed since it was opened");
}

int32_t storageBits(int32_t bits) { return bits == 1 ? 1 : bits <= 4 ? 4 : bits <= 8 ? 8 : 32; }

// A C caller may pass any int as a layout; in C++ only the enumerators are values of the type,
// so the layout is read as the int it is and checked before it is used as one.
static_assert(sizeof(xwdimage_layout) == sizeof(int), "xwdimage_layout is passed as an int");
int layoutValue(const xwdimage_layout& layout) {
    int value;
    std::memcpy(&value, &layout, sizeof value);
    return value;
}

size_t bytesPerPixel(int layout) {
    switch (layout) {
    case XWDIMAGE_RGBA8:
    case XWDIMAGE_BGRA8: return 4;
    case XWDIMAGE_RGB8: return 3;
    case XWDIMAGE_INDEX8:
    case XWDIMAGE_GREY8: return 1;
    }
    return 0;
}

// ---- reading --------------------------------------------------------------------------------

// Rows of the module converted straight into the caller's buffer. Every row is read by the
// layout of the load in progress (`load`, which the caller has found equal to the opening's)
// and the load stops when its palette is not the one the opening announced (`expected`, when
// there was one).
class BufferSink : public xwdhost::RowSink {
public:
    BufferSink(int layout, uint8_t* pixels, size_t stride, const ImageInfo& load,
               const std::vector<Rgb>& expected)
        : layout_(layout), pixels_(pixels), stride_(stride), width_(load.width),
          height_(load.height), bits_(load.bitsPerPixel), expected_(expected) {}

    void begin(const std::vector<Rgb>& palette) override {
        palette_ = palette;
        got_ = true;
        changed_ = !expected_.empty() && palette != expected_;
        // Each index value's pixel in the caller's layout, so that a row is one lookup a pixel.
        for (size_t v = 0; v < 256; ++v) {
            const Rgb c = v < palette_.size() ? palette_[v] : Rgb{};
            uint8_t* e = lookup_[v];
            switch (layout_) {
            case XWDIMAGE_RGBA8: e[0] = c.r, e[1] = c.g, e[2] = c.b, e[3] = 255; break;
            case XWDIMAGE_BGRA8: e[0] = c.b, e[1] = c.g, e[2] = c.r, e[3] = 255; break;
            case XWDIMAGE_RGB8: e[0] = c.r, e[1] = c.g, e[2] = c.b, e[3] = 0; break;
            case XWDIMAGE_GREY8: e[0] = greyOf(c.r, c.g, c.b); break;
            default: e[0] = uint8_t(v); break;  // INDEX8
            }
        }
    }

    bool row(int32_t y, const uint8_t* src) override {
        if (changed_ || y < 0 || y >= height_) return false;
        uint8_t* dst = pixels_ + size_t(y) * stride_;
        const size_t w = size_t(width_);
        if (bits_ == 32) {
            colourRow(src, dst, w);
            return true;
        }
        const size_t bpp = bytesPerPixelOf(layout_);
        for (size_t x = 0; x < w; ++x) {
            const uint32_t v = bits_ == 8 ? src[x] : xwdhost::packedGet(src, int32_t(x), bits_);
            std::memcpy(dst + x * bpp, lookup_[v & 255], bpp);
        }
        return true;
    }

    bool got() const { return got_; }
    bool changed() const { return changed_; }
    const std::vector<Rgb>& palette() const { return palette_; }

private:
    static size_t bytesPerPixelOf(int layout) {
        return layout == XWDIMAGE_RGB8 ? 3 : layout == XWDIMAGE_RGBA8 || layout == XWDIMAGE_BGRA8 ? 4 : 1;
    }
    // A 32-bit row (blue, green, red, unused a pixel) in the caller's layout.
    void colourRow(const uint8_t* src, uint8_t* dst, size_t w) const {
        const xwdimage::ColourRows& rows = xwdimage::colourRows();
        switch (layout_) {
        case XWDIMAGE_BGRA8: rows.bgra(src, dst, w); break;
        case XWDIMAGE_RGBA8: rows.rgba(src, dst, w); break;
        case XWDIMAGE_RGB8: rows.rgb(src, dst, w); break;
        default: rows.grey(src, dst, w); break;
        }
    }

    int layout_;
    uint8_t* pixels_;
    size_t stride_;
    int32_t width_, height_;
    int bits_;
    const std::vector<Rgb>& expected_;
    std::vector<Rgb> palette_;
    uint8_t lookup_[256][4] = {};
    bool got_ = false;
    bool changed_ = false;
};

void takePalette(xwdimage_image* img, const std::vector<Rgb>& palette) {
    img->palette = palette;
    if (img->palette.size() > 256) img->palette.resize(256);
    img->info.palette_size = int(img->palette.size());
    bool grey = true;
    for (const Rgb& c : img->palette) grey = grey && c.r == c.g && c.g == c.b;
    img->info.grey = grey ? 1 : 0;
}

// Whether the input begins with an XWD signature (its first 8 bytes, through the kernel).
bool beginsLikeXwd(const std::string& name) {
    const int32_t file = krnOpen(name.c_str(), KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION);
    if (file < 0) return false;
    unsigned char first[8] = {};
    const int32_t got = krnRead(file, first, sizeof first);
    krnClose(file);
    return got > 0 && xwdimage_is_xwd(first, size_t(got)) == 1;  // fewer than 8 bytes never are
}

// The input as one open or decode reads it: the caller's file pinned for it (pinned_input.h),
// or the data in memory. Sets `name` to what the module is to open.
int inputName(xwdimage_image* img, xwdhost::PinnedInput& pin, std::string& name) {
    if (img->memory.held()) {
        name = img->memory.name();
        return XWDIMAGE_OK;
    }
    const Status st = img->descriptor.fd() >= 0 ? pin.openDescriptor(img->descriptor.fd()) : pin.open(img->path);
    if (!st.ok()) return failStatus(img, st, Stage::Info);
    name = pin.name();
    return XWDIMAGE_OK;
}

// The layout of the input `name` as the module describes it now, checked as a decode needs
// it: a depth the library delivers, a size it accepts, and (unless `headerOnly`) every byte
// the header calls for present, before anything is allocated for pixels.
int probeLayout(xwdimage_image* img, const std::string& name, ImageInfo& mi, bool headerOnly = false) {
    Status st = xwdhost::info(name, mi);
    if (!st.ok()) {
        // Data too short to be identified is no XWD file unless it begins like one.
        if (st.code == STATUS_READ_FAILED && !beginsLikeXwd(name))
            return fail(img, XWDIMAGE_E_NOT_XWD, words(img->label, Status::fail(STATUS_BAD_FORMAT)));
        return failStatus(img, st, Stage::Info);
    }
    if (mi.format != FORMAT_XWD_X11 && mi.format != FORMAT_XWD_X10)
        return fail(img, XWDIMAGE_E_FAILED, img->label + ": the module named an unknown format");
    const int32_t bits = mi.bitsPerPixel;
    if (!(bits == 32 || (bits >= 1 && bits <= 8)))
        return failStatus(img, Status::fail(STATUS_BAD_BITS_PER_PIXEL), Stage::Load);
    st = Bitmap::fits(mi.width, mi.height, storageBits(bits));
    if (!st.ok()) {
        const bool large = st.code == STATUS_NO_MEMORY;
        return fail(img, large ? XWDIMAGE_E_TOO_LARGE : statusFrom(st.code, Stage::Load),
                    words(img->label, st));
    }
    if (headerOnly) return XWDIMAGE_OK;
    st = xwdhost::checkXwdLength(name);
    if (!st.ok()) return failStatus(img, st, Stage::Load);
    return XWDIMAGE_OK;
}

void fillInfo(const ImageInfo& mi, xwdimage_info& info) {
    info = xwdimage_info{};
    info.generation = mi.format == FORMAT_XWD_X11 ? 11 : 10;
    info.width = mi.width;
    info.height = mi.height;
    info.bits_per_pixel = mi.bitsPerPixel;
    info.indexed = mi.bitsPerPixel <= 8 ? 1 : 0;
}

bool sameLayout(const ImageInfo& a, const ImageInfo& b) {
    return a.format == b.format && a.width == b.width && a.height == b.height &&
           a.bitsPerPixel == b.bitsPerPixel;
}

int describeImage(xwdimage_image* img) {
    const ModuleState& ms = moduleState();
    if (!ms.ok) return fail(img, XWDIMAGE_E_MODULE, ms.message);
    xwdhost::PinnedInput pin;
    std::string name;
    int rc = inputName(img, pin, name);
    if (rc != XWDIMAGE_OK) return rc;
    ImageInfo mi{};
    rc = probeLayout(img, name, mi);
    if (rc != XWDIMAGE_OK) return rc;
    const int32_t bits = mi.bitsPerPixel;
    img->module = mi;
    fillInfo(mi, img->info);
    img->described = true;
    if (bits <= 8) {
        // The palette the rows will come with, from the header and colour map alone: the load
        // runs on a copy of them and no pixel is read. A file whose load cannot make one
        // leaves it unknown here, and xwdimage_decode says why.
        const bool inMemory = img->memory.held();
        const uint8_t* data = inMemory ? img->memory.data() : pin.head().data();
        const size_t size = inMemory ? img->memory.size() : pin.head().size();
        const size_t head = size_t(std::min<uint64_t>(xwdhost::headBytes(data, size), size));
        xwdhost::MemoryInput start;
        std::vector<Rgb> palette;
        if (start.open(std::vector<uint8_t>(data, data + head)).ok() &&
            xwdhost::loadPalette(start.name(), mi, palette).ok()) {
            img->openPalette = palette;
            takePalette(img, palette);
        }
    }
    return XWDIMAGE_OK;
}

template <typename F>
int guarded(xwdimage_image* img, F&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(img, XWDIMAGE_E_NO_MEMORY, "out of memory");
    } catch (...) {
        return fail(img, XWDIMAGE_E_FAILED, "unexpected failure");
    }
}

// xwdimage_decode, and with `size` (the bytes at `pixels`) xwdimage_decode_buffer.
int decodeInto(xwdimage_image* image, xwdimage_layout layoutArg, void* pixels, size_t stride,
               const size_t* size) {
    if (!image) return XWDIMAGE_E_ARGUMENT;
    return guarded(image, [&] {
        if (!image->described)
            return fail(image, XWDIMAGE_E_FAILED, image->label + ": the image could not be opened");
        const int layout = layoutValue(layoutArg);
        const size_t bpp = bytesPerPixel(layout);
        if (!pixels || bpp == 0)
            return fail(image, XWDIMAGE_E_ARGUMENT, "no buffer or an unknown pixel layout");
        const size_t rowBytes = size_t(image->info.width) * bpp;
        if (stride < rowBytes) return fail(image, XWDIMAGE_E_ARGUMENT, "stride smaller than a row");
        if (size) {
            // The last row needs its pixels only, not a whole stride.
            const size_t rowsBefore = size_t(image->info.height) - 1;
            const bool representable = rowsBefore == 0 || stride <= (SIZE_MAX - rowBytes) / rowsBefore;
            const size_t need = representable ? rowsBefore * stride + rowBytes : SIZE_MAX;
            if (!representable || need > *size)
                return fail(image, XWDIMAGE_E_ARGUMENT,
                            "a buffer of " + std::to_string(*size) + " bytes is too small for " +
                                std::to_string(image->info.height) + " rows " + std::to_string(stride) +
                                " bytes apart" + (representable ? " (" + std::to_string(need) + " bytes)" : ""));
        }
        if (layout == XWDIMAGE_INDEX8 && !image->info.indexed)
            return fail(image, XWDIMAGE_E_ARGUMENT, "INDEX8 needs an indexed image");
        // The rows are read by the layout of this decode's own load, which must be the one the
        // caller sized the buffer for: the opening's.
        xwdhost::PinnedInput pin;
        std::string name;
        int rc = inputName(image, pin, name);
        if (rc != XWDIMAGE_OK) return rc;
        ImageInfo now{};
        rc = probeLayout(image, name, now);
        if (rc == XWDIMAGE_E_NOT_XWD || rc == XWDIMAGE_E_UNSUPPORTED || rc == XWDIMAGE_E_TOO_LARGE)
            return changed(image);
        if (rc != XWDIMAGE_OK) return rc;
        if (!sameLayout(now, image->module)) return changed(image);
        BufferSink sink(layout, static_cast<uint8_t*>(pixels), stride, now, image->openPalette);
        const Status st = xwdhost::loadRows(name, now, sink);
        if (sink.changed()) return changed(image);
        if (sink.got() && image->info.indexed) takePalette(image, sink.palette());
        if (!st.ok()) return failStatus(image, st, Stage::Load);
        return XWDIMAGE_OK;
    });
}

// ---- writing --------------------------------------------------------------------------------

// What a picture must be before any memory is taken for it.
int checkPicture(const xwdimage_picture* pic, std::string& why) {
    if (!pic || !pic->pixels) {
        why = "no picture";
        return XWDIMAGE_E_ARGUMENT;
    }
    const size_t bpp = bytesPerPixel(layoutValue(pic->layout));
    if (bpp == 0) {
        why = "unknown pixel layout";
        return XWDIMAGE_E_ARGUMENT;
    }
    if (pic->width <= 0 || pic->height <= 0) {
        why = "the picture has no pixels";
        return XWDIMAGE_E_ARGUMENT;
    }
    if (uint64_t(pic->width) * uint64_t(pic->height) > xwdhost::kMaxPixels) {
        why = "image too large";
        return XWDIMAGE_E_TOO_LARGE;
    }
    if (pic->stride < size_t(pic->width) * bpp) {
        why = "stride smaller than a row";
        return XWDIMAGE_E_ARGUMENT;
    }
    if (layoutValue(pic->layout) == XWDIMAGE_INDEX8 &&
        (!pic->palette_rgb || pic->palette_size < 1 || pic->palette_size > 256)) {
        why = "an indexed picture needs a palette of 1 to 256 entries";
        return XWDIMAGE_E_ARGUMENT;
    }
    return XWDIMAGE_OK;
}

// INDEX8 rows and their palette into the 8-bit bitmap; every index must be in the palette.
int copyIndexed(const xwdimage_picture* pic, Bitmap& bm, std::string& why) {
    for (int i = 0; i < pic->palette_size; ++i) {
        const uint8_t* e = pic->palette_rgb + size_t(i) * 3;
        bm.palette.push_back(Rgb{e[0], e[1], e[2]});
    }
    const uint8_t* base = static_cast<const uint8_t*>(pic->pixels);
    const size_t w = size_t(pic->width);
    for (int32_t y = 0; y < pic->height; ++y) {
        const uint8_t* src = base + size_t(y) * pic->stride;
        for (size_t x = 0; x < w; ++x) {
            if (src[x] >= pic->palette_size) {
                why = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") has index " +
                      std::to_string(src[x]) + ", past the palette of " +
                      std::to_string(pic->palette_size) + " entries";
                return XWDIMAGE_E_ARGUMENT;
            }
        }
        std::memcpy(bm.row(y), src, w);
    }
    return XWDIMAGE_OK;
}

// GREY8 rows into the 8-bit bitmap, whose palette is the 256 grey levels.
void copyGrey(const xwdimage_picture* pic, Bitmap& bm) {
    for (int level = 0; level < 256; ++level) bm.palette.push_back(Rgb{uint8_t(level), uint8_t(level), uint8_t(level)});
    const uint8_t* base = static_cast<const uint8_t*>(pic->pixels);
    for (int32_t y = 0; y < pic->height; ++y)
        std::memcpy(bm.row(y), base + size_t(y) * pic->stride, size_t(pic->width));
}

// RGB, RGBA, BGRA rows into the 32-bit bitmap (blue, green, red, 0); alpha is dropped.
void copyColour(const xwdimage_picture* pic, int layout, Bitmap& bm) {
    const size_t bpp = bytesPerPixel(layout);
    const uint8_t* base = static_cast<const uint8_t*>(pic->pixels);
    const size_t w = size_t(pic->width);
    for (int32_t y = 0; y < pic->height; ++y) {
        const uint8_t* src = base + size_t(y) * pic->stride;
        uint8_t* dst = bm.row(y);
        for (size_t x = 0; x < w; ++x) {
            const uint8_t* p = src + x * bpp;
            uint8_t* d = dst + x * 4;
            if (layout == XWDIMAGE_BGRA8) {
                d[0] = p[0];
                d[1] = p[1];
                d[2] = p[2];
            } else {
                d[0] = p[2];
                d[1] = p[1];
                d[2] = p[0];
            }
            d[3] = 0;
        }
    }
}

// The caller's picture as a host bitmap: checked, then copied.
int bitmapFrom(const xwdimage_picture* pic, Bitmap& bm, std::string& why) {
    const int rc = checkPicture(pic, why);
    if (rc != XWDIMAGE_OK) return rc;
    const int layout = layoutValue(pic->layout);
    const bool indexed = layout == XWDIMAGE_INDEX8 || layout == XWDIMAGE_GREY8;
    Status st = bm.allocate(pic->width, pic->height, indexed ? 8 : 32);
    if (!st.ok()) {
        why = xwdhost::describe(st);
        return XWDIMAGE_E_NO_MEMORY;
    }
    if (layout == XWDIMAGE_GREY8) {
        copyGrey(pic, bm);
        return XWDIMAGE_OK;
    }
    if (indexed) return copyIndexed(pic, bm, why);
    copyColour(pic, layout, bm);
    return XWDIMAGE_OK;
}

// The format and depth to write, checked.
int chooseDepth(const xwdimage_write_options* options, const Bitmap& bm, int32_t& format,
                int32_t& bits, std::string& why) {
    const int generation = options && options->generation ? options->generation : 11;
    if (generation != 11 && generation != 10) {
        why = "generation must be 11 or 10, not " + std::to_string(generation);
        return XWDIMAGE_E_ARGUMENT;
    }
    format = generation == 11 ? FORMAT_XWD_X11 : FORMAT_XWD_X10;
    bits = options ? options->bits_per_pixel : 0;
    if (bits == 0) {
        bits = xwdhost::defaultDepth(bm);
        if (generation == 10 && bits > 8) bits = 8;  // X10 files are at most 8 bits deep
    }
    const bool ok = generation == 11
                        ? (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)
                        : (bits == 1 || bits == 4 || bits == 8);
    if (!ok) {
        why = "cannot write " + std::to_string(bits) + " bits per pixel in an X" +
              std::to_string(generation) + " file";
        return XWDIMAGE_E_ARGUMENT;
    }
    return XWDIMAGE_OK;
}

// Writes the picture to `path` (no replacing: the caller picks a fresh path).
int savePicture(const std::string& path, const xwdimage_picture* picture,
                const xwdimage_write_options* options, std::string& why) {
    Bitmap bm;
    int rc = bitmapFrom(picture, bm, why);
    if (rc != XWDIMAGE_OK) return rc;
    int32_t format = 0, bits = 0;
    rc = chooseDepth(options, bm, format, bits, why);
    if (rc != XWDIMAGE_OK) return rc;
    const ModuleState& ms = moduleState();
    if (!ms.ok) {
        why = ms.message;
        return XWDIMAGE_E_MODULE;
    }
    const Status st = xwdhost::save(path, bm, format, bits);
    if (!st.ok()) {
        why = xwdhost::describe(st);
        return statusFrom(st.code, Stage::Save);
    }
    return XWDIMAGE_OK;
}

// The message of the last failed write on this thread: writes have no image to hold it.
thread_local std::string& writeMessage = xwdimage::threadMessage();

int writeFailed(int rc, const std::string& why) {
    writeMessage = why;
    return rc;
}

// xwdimage_open_memory, copying the bytes or (`borrowed`) not.
int openMemory(const void* data, size_t size, bool borrowed, xwdimage_image** image) {
    if (!image) return XWDIMAGE_E_ARGUMENT;
    *image = nullptr;
    if (!data && size) return XWDIMAGE_E_ARGUMENT;
    xwdimage_image* img = new (std::nothrow) xwdimage_image;
    if (!img) return XWDIMAGE_E_NO_MEMORY;
    *image = img;
    return guarded(img, [&] {
        img->label = "XWD data in memory";
        std::string name, why;
        const bool held = borrowed ? img->memory.borrow(data, size, name, why)
                                   : img->memory.hold(data, size, name, why);
        if (!held) return fail(img, XWDIMAGE_E_NO_MEMORY, img->label + ": " + why);
        return describeImage(img);
    });
}

}  // namespace

extern "C" {

int xwdimage_open_file(const char* path, xwdimage_image** image) {
    if (!image) return XWDIMAGE_E_ARGUMENT;
    *image = nullptr;
    if (!path || !*path) return XWDIMAGE_E_ARGUMENT;
    xwdimage_image* img = new (std::nothrow) xwdimage_image;
    if (!img) return XWDIMAGE_E_NO_MEMORY;
    *image = img;
    return guarded(img, [&] {
        img->path = path;
        img->label = xwdhost::printableName(path);
        return describeImage(img);
    });
}

int xwdimage_open_memory(const void* data, size_t size, xwdimage_image** image) {
    return openMemory(data, size, false, image);
}

int xwdimage_open_memory_borrowed(const void* data, size_t size, xwdimage_image** image) {
    return openMemory(data, size, true, image);
}

int xwdimage_open_descriptor(int fd, xwdimage_image** image) {
    if (!image) return XWDIMAGE_E_ARGUMENT;
    *image = nullptr;
    if (fd < 0) return XWDIMAGE_E_ARGUMENT;
    xwdimage_image* img = new (std::nothrow) xwdimage_image;
    if (!img) return XWDIMAGE_E_NO_MEMORY;
    *image = img;
    return guarded(img, [&] {
        img->label = "file descriptor " + std::to_string(fd);
        struct stat st {};
        if (fstat(fd, &st) != 0)
            return fail(img, XWDIMAGE_E_OPEN, img->label + ": " + std::strerror(errno));
        if (!S_ISREG(st.st_mode)) {
            // A pipe is read once: whole, now, and decoded from memory.
            std::FILE* in = fdopen(fcntl(fd, F_DUPFD_CLOEXEC, 0), "rb");
            if (!in) return fail(img, XWDIMAGE_E_OPEN, img->label + ": " + std::strerror(errno));
            std::vector<uint8_t> bytes;
            const Status read = xwdhost::readStream(in, bytes);
            std::fclose(in);
            if (!read.ok()) return failStatus(img, read, Stage::Info);
            std::string name, why;
            if (!img->memory.hold(bytes.data(), bytes.size(), name, why))
                return fail(img, XWDIMAGE_E_NO_MEMORY, img->label + ": " + why);
            return describeImage(img);
        }
        if (!img->descriptor.hold(fd))
            return fail(img, XWDIMAGE_E_OPEN, img->label + ": " + std::strerror(errno));
        return describeImage(img);
    });
}

void xwdimage_close(xwdimage_image* image) { delete image; }

int xwdimage_get_info(const xwdimage_image* image, xwdimage_info* info) {
    if (!image || !info) return XWDIMAGE_E_ARGUMENT;
    if (!image->described) return XWDIMAGE_E_FAILED;
    *info = image->info;
    return XWDIMAGE_OK;
}

int xwdimage_header_info(const void* data, size_t size, xwdimage_info* info) {
    if (!info || (!data && size)) return XWDIMAGE_E_ARGUMENT;
    xwdimage_image img;
    return guarded(&img, [&] {
        const ModuleState& ms = moduleState();
        if (!ms.ok) return XWDIMAGE_E_MODULE;
        img.label = "XWD data in memory";
        std::string name, why;
        if (!img.memory.hold(data, size, name, why)) return XWDIMAGE_E_NO_MEMORY;
        ImageInfo mi{};
        const int rc = probeLayout(&img, name, mi, true);
        if (rc == XWDIMAGE_OK) fillInfo(mi, *info);
        return rc;
    });
}

int xwdimage_is_xwd(const void* data, size_t size) {
    if (!data) return 0;
    return xwdhost::xwdSignature(static_cast<const uint8_t*>(data), size) != 0 ? 1 : 0;
}

int xwdimage_decode(xwdimage_image* image, xwdimage_layout layout, void* pixels, size_t stride) {
    return decodeInto(image, layout, pixels, stride, nullptr);
}

int xwdimage_decode_buffer(xwdimage_image* image, xwdimage_layout layout, void* pixels,
                           size_t stride, size_t size) {
    return decodeInto(image, layout, pixels, stride, &size);
}

int xwdimage_palette(const xwdimage_image* image, uint8_t rgb[768], int* count) {
    if (!image || !rgb || !count) return XWDIMAGE_E_ARGUMENT;
    if (!image->described || !image->info.indexed) return XWDIMAGE_E_ARGUMENT;
    if (image->palette.empty()) return XWDIMAGE_E_FAILED;
    for (size_t i = 0; i < image->palette.size(); ++i) {
        rgb[i * 3] = image->palette[i].r;
        rgb[i * 3 + 1] = image->palette[i].g;
        rgb[i * 3 + 2] = image->palette[i].b;
    }
    *count = int(image->palette.size());
    return XWDIMAGE_OK;
}

const char* xwdimage_message(const xwdimage_image* image, int status) {
    if (image && !image->message.empty()) return image->message.c_str();
    if (!image && status != XWDIMAGE_OK && !writeMessage.empty()) return writeMessage.c_str();
    return xwdimage_strerror(status);
}

const char* xwdimage_strerror(int status) {
    switch (status) {
    case XWDIMAGE_OK: return "success";
    case XWDIMAGE_E_ARGUMENT: return "invalid argument";
    case XWDIMAGE_E_MODULE: return "the XWD filter module could not be loaded";
    case XWDIMAGE_E_OPEN: return "the file could not be opened or created";
    case XWDIMAGE_E_NOT_XWD: return "not an XWD file";
    case XWDIMAGE_E_TRUNCATED: return "the file ends before its image data does";
    case XWDIMAGE_E_UNSUPPORTED: return "an XWD layout that cannot be decoded";
    case XWDIMAGE_E_NO_MEMORY: return "out of memory";
    case XWDIMAGE_E_WRITE: return "the output could not be written";
    case XWDIMAGE_E_TOO_LARGE: return "the image is too large";
    case XWDIMAGE_E_FAILED: return "failed";
    case XWDIMAGE_E_CHANGED: return "the file changed since it was opened";
    default: return "unknown status";
    }
}

int xwdimage_write_file(const char* path, const xwdimage_picture* picture,
                        const xwdimage_write_options* options) {
    writeMessage.clear();
    if (!path || !*path) return writeFailed(XWDIMAGE_E_ARGUMENT, "no file name");
    return guarded(nullptr, [&] {
        xwdhost::ReplaceFile file;
        Status st = file.open(path);
        if (!st.ok()) return writeFailed(XWDIMAGE_E_OPEN, std::string(path) + ": " + xwdhost::describe(st));
        std::string why;
        const int rc = savePicture(file.tempPath(), picture, options, why);
        if (rc != XWDIMAGE_OK) return writeFailed(rc, std::string(path) + ": " + why);
        st = file.commit();
        if (!st.ok()) return writeFailed(XWDIMAGE_E_WRITE, std::string(path) + ": " + xwdhost::describe(st));
        return XWDIMAGE_OK;
    });
}

int xwdimage_write_memory(const xwdimage_picture* picture, const xwdimage_write_options* options,
                          void** data, size_t* size) {
    writeMessage.clear();
    if (!data || !size) return writeFailed(XWDIMAGE_E_ARGUMENT, "no place for the result");
    *data = nullptr;
    *size = 0;
    return guarded(nullptr, [&] {
        // The module writes files by name: it writes this one into memory.
        xwdimage::MemoryOutput output;
        std::string why;
        if (!output.create(why)) return writeFailed(XWDIMAGE_E_NO_MEMORY, why);
        const int rc = savePicture(output.name(), picture, options, why);
        if (rc != XWDIMAGE_OK) return writeFailed(rc, why);
        const uint8_t* bytes = nullptr;
        size_t count = 0;
        if (!output.bytes(bytes, count)) return writeFailed(XWDIMAGE_E_WRITE, "the output in memory is lost");
        void* out = std::malloc(count ? count : 1);
        if (!out) return writeFailed(XWDIMAGE_E_NO_MEMORY, "out of memory");
        if (count) std::memcpy(out, bytes, count);
        *data = out;
        *size = count;
        return XWDIMAGE_OK;
    });
}

void xwdimage_free(void* data) { std::free(data); }

#ifndef XWDIMAGE_VERSION_STRING
#define XWDIMAGE_VERSION_STRING "0"
#endif
const char* xwdimage_version(void) { return XWDIMAGE_VERSION_STRING; }

}  // extern "C"
