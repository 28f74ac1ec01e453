// fuzz_pixbuf: the input bytes are a file fed to the gdk-pixbuf loader (io-xwd.cpp, linked
// in, over libxwdimage and the fuzz build's own libxwdfilter) through its module vtable as
// GdkPixbufLoader drives it: begin_load, load_increment in pieces, stop_load. The piece sizes
// come from a hash of the input (single bytes, short runs, up to 4 KiB, or the rest at once),
// and one input in sixteen asks for the size only (the size function answers 0 x 0).
//
// Checks: a call that fails sets a GError with words and a call that succeeds sets none; a
// load that fails never hands over a picture; one that succeeds hands over exactly one pixbuf,
// of the size it announced, updated whole; and that picture is the one libxwdimage decodes
// from the whole bytes at once, which also decides whether the load may succeed.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <xwdimage/xwdimage.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_pixbuf: %s\n", what);
    std::abort();
}

void require(bool condition, const char* what) {
    if (!condition) fail(what);
}

GdkPixbufModule vtable;

struct Observed {
    bool sizeOnly = false;
    int sizeCalls = 0, width = -1, height = -1;
    int prepared = 0;
    GdkPixbuf* pixbuf = nullptr;  // a reference of our own, from the prepared callback
    bool updatedWhole = false;
    bool updatedOutside = false;
};

void onSize(gint* width, gint* height, gpointer data) {
    auto* o = static_cast<Observed*>(data);
    ++o->sizeCalls;
    o->width = *width;
    o->height = *height;
    if (o->sizeOnly) *width = *height = 0;
}

void onPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation* animation, gpointer data) {
    auto* o = static_cast<Observed*>(data);
    require(pixbuf != nullptr && animation == nullptr, "prepared without a pixbuf");
    ++o->prepared;
    if (!o->pixbuf) o->pixbuf = static_cast<GdkPixbuf*>(g_object_ref(pixbuf));
}

void onUpdated(GdkPixbuf* pixbuf, int x, int y, int w, int h, gpointer data) {
    auto* o = static_cast<Observed*>(data);
    if (pixbuf != o->pixbuf || x < 0 || y < 0 || w < 0 || h < 0 ||
        x + w > gdk_pixbuf_get_width(pixbuf) || y + h > gdk_pixbuf_get_height(pixbuf)) {
        o->updatedOutside = true;
        return;
    }
    if (x == 0 && y == 0 && w == gdk_pixbuf_get_width(pixbuf) &&
        h == gdk_pixbuf_get_height(pixbuf))
        o->updatedWhole = true;
}

void checkError(gboolean ok, GError* error, const char* call) {
    if (ok) {
        if (error) {
            std::fprintf(stderr, "%s: %s\n", call, error->message);
            fail("a call that succeeded set an error");
        }
        return;
    }
    if (!error) {
        std::fprintf(stderr, "%s\n", call);
        fail("a call that failed set no error");
    }
    require(error->message && *error->message, "an error without words");
}

uint64_t fnv1a(const uint8_t* data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

uint64_t next(uint64_t& s) {  // xorshift64*
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 2685821657736338717ull;
}

size_t pieceSize(uint64_t& s, size_t left) {
    size_t n;
    switch (next(s) % 4) {
        case 0: n = 1; break;
        case 1: n = 1 + next(s) % 16; break;
        case 2: n = 1 + next(s) % 4096; break;
        default: n = left; break;
    }
    return n < left ? n : left;
}

// libxwdimage's own decode of the whole bytes to RGB rows: what the loader must give.
bool decodeWhole(const uint8_t* data, size_t size, int& width, int& height,
                 std::vector<uint8_t>& rgb) {
    xwdimage_image* image = nullptr;
    int status = xwdimage_open_memory(data, size, &image);
    xwdimage_info info;
    if (status == XWDIMAGE_OK) status = xwdimage_get_info(image, &info);
    if (status == XWDIMAGE_OK) {
        width = info.width;
        height = info.height;
        // The loader announces the size before it decodes: leave pictures its pixbuf cannot
        // hold to the loader alone.
        if (uint64_t(width) * uint64_t(height) > (uint64_t(1) << 24)) {
            xwdimage_close(image);
            return false;
        }
        rgb.assign(size_t(width) * size_t(height) * 3, 0);
        status = xwdimage_decode(image, XWDIMAGE_RGB8, rgb.data(), size_t(width) * 3);
    }
    xwdimage_close(image);
    return status == XWDIMAGE_OK;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    // The fuzz build's module, beside this program, unless the caller names one.
    if (!std::getenv("XWDFILTER_MODULE")) {
        std::string self = (*argv)[0];
        const size_t slash = self.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : self.substr(0, slash);
        setenv("XWDFILTER_MODULE", (folder + "/libxwdfilter.so").c_str(), 1);
    }
    fill_vtable(&vtable);
    require(vtable.begin_load && vtable.load_increment && vtable.stop_load,
            "the loader has no incremental entry points");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t seed = fnv1a(data, size) | 1;
    Observed o;
    o.sizeOnly = next(seed) % 16 == 0;

    GError* error = nullptr;
    gpointer context = vtable.begin_load(onSize, onPrepared, onUpdated, &o, &error);
    checkError(context != nullptr, error, "begin_load");

    bool failed = false;
    for (size_t at = 0; at < size && !failed;) {
        const size_t n = pieceSize(seed, size - at);
        const gboolean ok = vtable.load_increment(context, data + at, guint(n), &error);
        checkError(ok, error, "load_increment");
        at += n;
        failed = !ok;
    }
    // GdkPixbufLoader calls stop_load after a failed increment too, and drops its error.
    GError* stopError = nullptr;
    const gboolean stopped = vtable.stop_load(context, &stopError);
    checkError(stopped, stopError, "stop_load");
    const bool succeeded = stopped && !failed;

    require(o.sizeCalls <= 1, "the size announced twice");
    if (!succeeded) {
        if (o.prepared != 0) {
            std::fprintf(stderr, "increment %s, stop_load %s, size only %d\n",
                         failed ? "failed" : "succeeded", stopped ? "succeeded" : "failed",
                         int(o.sizeOnly));
            fail("a failed load handed over a picture");
        }
    } else {
        require(!o.sizeOnly, "a load asked for its size only succeeded");
        require(o.sizeCalls == 1, "a picture without a size announced");
        require(o.prepared == 1 && o.pixbuf, "a successful load without exactly one picture");
        require(o.updatedWhole && !o.updatedOutside, "the picture was not updated whole");
        require(gdk_pixbuf_get_width(o.pixbuf) == o.width &&
                    gdk_pixbuf_get_height(o.pixbuf) == o.height,
                "the picture is not the size announced");
    }

    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const bool whole = decodeWhole(data, size, width, height, rgb);
    if (whole && !o.sizeOnly) require(succeeded, "bytes libxwdimage decodes failed to load");
    if (succeeded && whole) {
        require(width == o.width && height == o.height, "libxwdimage gives another size");
        require(gdk_pixbuf_get_n_channels(o.pixbuf) == 3 && !gdk_pixbuf_get_has_alpha(o.pixbuf),
                "the picture is not RGB");
        const guchar* pixels = gdk_pixbuf_read_pixels(o.pixbuf);
        const size_t stride = size_t(gdk_pixbuf_get_rowstride(o.pixbuf));
        for (int y = 0; y < height; ++y)
            require(std::memcmp(pixels + size_t(y) * stride, rgb.data() + size_t(y) * width * 3,
                                size_t(width) * 3) == 0,
                    "the picture differs from libxwdimage's decode");
    }
    if (!whole && succeeded && uint64_t(o.width) * uint64_t(o.height) <= (uint64_t(1) << 24))
        fail("a load succeeded on bytes libxwdimage refuses whole");

    if (o.pixbuf) g_object_unref(o.pixbuf);
    if (error) g_error_free(error);
    if (stopError) g_error_free(stopError);
    return 0;
}
