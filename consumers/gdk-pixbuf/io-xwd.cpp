// libpixbufloader-xwd.so: XWD (X Window Dump) files for gdk-pixbuf, through libxwdimage.
//
// Whole-file loads, incremental loads (GdkPixbufLoader, which viewers use) and saves. The
// loader never reads XWD itself: the header, the pixels and every error come from the C API.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <xwdimage/xwdimage.h>

#include "xwdimage_guards.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

using xwdimage_cxx::ImagePtr;
using xwdimage_cxx::MemoryPtr;

struct PixbufUnref {
    void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// Gathered file bytes. Growing them leaves the new bytes uninitialised: they are written by
// the read that follows, and zeroing a screenshot's 33 MB first costs as much as its decode.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using Bytes = std::vector<unsigned char, UninitialisedAllocator<unsigned char>>;

GdkPixbufError pixbufErrorFor(int status) {
    switch (status) {
    case XWDIMAGE_E_NOT_XWD:
        return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case XWDIMAGE_E_NO_MEMORY:
    case XWDIMAGE_E_TOO_LARGE:
        return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    case XWDIMAGE_E_TRUNCATED:
    case XWDIMAGE_E_UNSUPPORTED:
        return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    default:
        return GDK_PIXBUF_ERROR_FAILED;
    }
}

// The library's words for what went wrong, as the GError of the call.
void setError(GError** error, const xwdimage_image* image, int status) {
    const char* words = xwdimage_message(image, status);
    g_set_error_literal(error, GDK_PIXBUF_ERROR, pixbufErrorFor(status),
                        words != nullptr && *words != '\0' ? words : xwdimage_strerror(status));
}

// Opens XWD bytes, which must outlive the image (the library reads them in place), and reads
// their header; nullptr with `error` set when that fails.
ImagePtr openBytes(const Bytes& bytes, xwdimage_info* info,
                   GError** error) {
    xwdimage_image* raw = nullptr;
    int status = xwdimage_open_memory_borrowed(bytes.data(), bytes.size(), &raw);
    ImagePtr image(raw);
    if (status == XWDIMAGE_OK) status = xwdimage_get_info(image.get(), info);
    if (status != XWDIMAGE_OK) {
        setError(error, image.get(), status);
        return nullptr;
    }
    return image;
}

void freePixels(guchar* pixels, gpointer) { g_free(pixels); }

// A new RGB pixbuf whose pixels are not zeroed first (gdk_pixbuf_new clears them, which costs
// a 4K screenshot a third of its decode again): the decode writes every pixel, and the few
// bytes that pad each row to four are cleared here. Rows are four-byte aligned, as
// gdk_pixbuf_new makes them. nullptr when there is no memory.
PixbufPtr newRgbPixbuf(int width, int height) {
    if (width <= 0 || height <= 0 || width > (G_MAXINT - 3) / 3) return nullptr;
    const size_t rowBytes = size_t(width) * 3;
    const size_t stride = (rowBytes + 3) & ~size_t{3};
    guchar* pixels = static_cast<guchar*>(g_try_malloc_n(size_t(height), stride));
    if (!pixels) return nullptr;
    if (stride > rowBytes)
        for (size_t y = 0; y < size_t(height); ++y)
            std::memset(pixels + y * stride + rowBytes, 0, stride - rowBytes);
    PixbufPtr pixbuf(gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, FALSE, 8, width, height,
                                              int(stride), freePixels, nullptr));
    if (!pixbuf) g_free(pixels);
    return pixbuf;
}

// Decodes a whole image into a new RGB pixbuf; nullptr with `error` set on any failure, so
// that a file whose data ends early never gives a picture.
PixbufPtr decodeToPixbuf(xwdimage_image* image, const xwdimage_info& info, GError** error) {
    PixbufPtr pixbuf = newRgbPixbuf(info.width, info.height);
    if (!pixbuf) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "not enough memory for a %d x %d XWD image", int{info.width},
                    int{info.height});
        return nullptr;
    }
    // The pixbuf holds `height` full rows, the last one included.
    const int status = xwdimage_decode(image, XWDIMAGE_RGB8, gdk_pixbuf_get_pixels(pixbuf.get()),
                                       static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf.get())));
    if (status != XWDIMAGE_OK) {
        setError(error, image, status);
        return nullptr;
    }
    return pixbuf;
}

void setNoMemory(GError** error) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "not enough memory to load an XWD image");
}

// Appends to the gathered bytes; false with `error` set when memory runs out (no exception
// may cross into gdk-pixbuf).
bool append(Bytes* bytes, const unsigned char* data, size_t size,
            GError** error) {
    try {
        bytes->insert(bytes->end(), data, data + size);
    } catch (const std::exception&) {
        setNoMemory(error);
        return false;
    }
    return true;
}

bool readStream(FILE* f, Bytes* bytes, GError** error) {
    // A regular file is read in one piece into memory of its size: no growing copies.
    struct stat st {};
    const long at = std::ftell(f);
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && at >= 0 && st.st_size > at) {
        try {
            bytes->resize(size_t(st.st_size - at));
        } catch (const std::exception&) {
            setNoMemory(error);
            return false;
        }
        bytes->resize(std::fread(bytes->data(), 1, bytes->size(), f));
    }
    unsigned char chunk[65536];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, f);
        if (!append(bytes, chunk, got, error)) return false;
        if (got < sizeof chunk) break;
    }
    if (std::ferror(f)) {
        const int saved = errno;
        g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved),
                    "failed to read the XWD file: %s", g_strerror(saved));
        return false;
    }
    return true;
}

GdkPixbuf* loadFile(FILE* f, GError** error) {
    // A regular file read from its start: the library reads what it needs through the
    // descriptor, with no copy of the file in memory.
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && std::ftell(f) == 0) {
        xwdimage_image* raw = nullptr;
        int status = xwdimage_open_descriptor(fileno(f), &raw);
        ImagePtr image(raw);
        xwdimage_info info;
        if (status == XWDIMAGE_OK) status = xwdimage_get_info(image.get(), &info);
        if (status != XWDIMAGE_OK) {
            setError(error, image.get(), status);
            return nullptr;
        }
        return decodeToPixbuf(image.get(), info, error).release();
    }
    Bytes bytes;
    if (!readStream(f, &bytes, error)) return nullptr;
    xwdimage_info info;
    ImagePtr image = openBytes(bytes, &info, error);
    if (!image) return nullptr;
    return decodeToPixbuf(image.get(), info, error).release();
}

// Incremental loading: the bytes are gathered as they come. The size is announced as soon as
// the bytes so far hold a complete header; the pixels are decoded when the data ends.
struct IncrementalLoad {
    GdkPixbufModuleSizeFunc sizeFunc;
    GdkPixbufModulePreparedFunc preparedFunc;
    GdkPixbufModuleUpdatedFunc updatedFunc;
    gpointer userData;
    Bytes bytes;
    bool sizeAnnounced = false;
    bool failed = false;  // an increment failed (or the caller wanted the size only): no picture
    size_t triedAt = 0;  // length of the bytes at the last attempt to read the header
};

// Whether the header can be tried again now: at every new byte while the bytes are short,
// then each time they have doubled, so that a file fed one byte at a time costs linear work.
bool worthTrying(const IncrementalLoad& load) {
    const size_t n = load.bytes.size();
    if (n <= load.triedAt) return false;
    return n <= 4096 || n >= 2 * load.triedAt;
}

// Calls the size function with the image's size; false with `error` set when the caller
// asked for an empty picture, which means it wants the size only.
bool announceSize(IncrementalLoad* load, const xwdimage_info& info, GError** error) {
    load->sizeAnnounced = true;
    int width = info.width;
    int height = info.height;
    if (load->sizeFunc != nullptr) load->sizeFunc(&width, &height, load->userData);
    if (width == 0 || height == 0) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                            "XWD loading stopped: the picture was asked for at size 0");
        return false;
    }
    return true;
}

gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
    auto* load = new (std::nothrow) IncrementalLoad{sizeFunc, preparedFunc, updatedFunc, userData,
                                                    {}, false, false, 0};
    if (load == nullptr) setNoMemory(error);
    return load;
}

gboolean loadIncrementBytes(IncrementalLoad* load, const guchar* buf, guint size, GError** error) {
    if (!append(&load->bytes, buf, size, error)) return FALSE;
    if (load->sizeAnnounced) return TRUE;
    if (load->bytes.size() >= 8 && !xwdimage_is_xwd(load->bytes.data(), load->bytes.size())) {
        setError(error, nullptr, XWDIMAGE_E_NOT_XWD);
        return FALSE;
    }
    if (!worthTrying(*load)) return TRUE;
    load->triedAt = load->bytes.size();
    xwdimage_info info;
    const int status = xwdimage_header_info(load->bytes.data(), load->bytes.size(), &info);
    if (status == XWDIMAGE_OK) return announceSize(load, info, error) ? TRUE : FALSE;
    // The signature matched, so a refusal of the bytes so far may be their shortness; only a
    // picture too large, or no module, ends the load now. The whole data gets the final word
    // at stop_load.
    if (status == XWDIMAGE_E_TOO_LARGE || status == XWDIMAGE_E_MODULE) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, pixbufErrorFor(status), xwdimage_strerror(status));
        return FALSE;
    }
    return TRUE;
}

gboolean loadIncrement(gpointer context, const guchar* buf, guint size, GError** error) {
    auto* load = static_cast<IncrementalLoad*>(context);
    if (load->failed) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                            "XWD loading has stopped already");
        return FALSE;
    }
    const gboolean ok = loadIncrementBytes(load, buf, size, error);
    load->failed = !ok;
    return ok;
}

gboolean stopLoad(gpointer context, GError** error) {
    std::unique_ptr<IncrementalLoad> load(static_cast<IncrementalLoad*>(context));
    // GdkPixbufLoader ends a load whose increment failed with stop_load too: that load is over,
    // and decoding what it gathered would hand over a picture nobody asked for.
    if (load->failed) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                            "XWD loading stopped before the end of the data");
        return FALSE;
    }
    xwdimage_info info;
    ImagePtr image = openBytes(load->bytes, &info, error);
    if (!image) return FALSE;
    if (!load->sizeAnnounced && !announceSize(load.get(), info, error)) return FALSE;
    PixbufPtr pixbuf = decodeToPixbuf(image.get(), info, error);
    if (!pixbuf) return FALSE;
    // The pixbuf is handed over only once every row is there: a load that fails leaves the
    // GdkPixbufLoader without a picture.
    if (load->preparedFunc != nullptr) load->preparedFunc(pixbuf.get(), nullptr, load->userData);
    if (load->updatedFunc != nullptr)
        load->updatedFunc(pixbuf.get(), 0, 0, info.width, info.height, load->userData);
    return TRUE;
}

// Save options: "bits" (1, 4, 8, 16, 24 or 32; X10: 1, 4 or 8) and "x10" (yes/no).
bool parseSaveOptions(gchar** keys, gchar** values, xwdimage_write_options* options,
                      GError** error) {
    options->generation = 11;
    options->bits_per_pixel = 0;
    for (int i = 0; keys != nullptr && keys[i] != nullptr; ++i) {
        const char* key = keys[i];
        const char* value = values != nullptr && values[i] != nullptr ? values[i] : "";
        if (std::strcmp(key, "bits") == 0) {
            const int allowed[] = {1, 4, 8, 16, 24, 32};
            char* end = nullptr;
            const long bits = std::strtol(value, &end, 10);
            bool ok = end != value && *end == '\0';
            if (ok) {
                ok = false;
                for (int a : allowed) ok = ok || bits == a;
            }
            if (!ok) {
                g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                            "XWD bits must be 1, 4, 8, 16, 24 or 32, not \"%s\"", value);
                return false;
            }
            options->bits_per_pixel = static_cast<int>(bits);
        } else if (std::strcmp(key, "x10") == 0) {
            if (g_ascii_strcasecmp(value, "yes") == 0 || g_ascii_strcasecmp(value, "true") == 0 ||
                std::strcmp(value, "1") == 0) {
                options->generation = 10;
            } else if (g_ascii_strcasecmp(value, "no") == 0 ||
                       g_ascii_strcasecmp(value, "false") == 0 || std::strcmp(value, "0") == 0) {
                options->generation = 11;
            } else {
                g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                            "XWD x10 must be yes or no, not \"%s\"", value);
                return false;
            }
        } else {
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                        "unknown XWD save option \"%s\"", key);
            return false;
        }
    }
    return true;
}

// The pixbuf as XWD bytes in memory.
MemoryPtr encodePixbuf(GdkPixbuf* pixbuf, gchar** keys, gchar** values, size_t* size,
                       GError** error) {
    xwdimage_write_options options;
    if (!parseSaveOptions(keys, values, &options, error)) return nullptr;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4)) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
                            "XWD saving takes 8-bit RGB or RGBA pixbufs only");
        return nullptr;
    }
    // Rows `rowstride` apart; the library reads no further than the end of the last row,
    // which in a pixbuf may be shorter than the stride.
    xwdimage_picture picture;
    picture.width = gdk_pixbuf_get_width(pixbuf);
    picture.height = gdk_pixbuf_get_height(pixbuf);
    picture.layout = channels == 4 ? XWDIMAGE_RGBA8 : XWDIMAGE_RGB8;
    picture.pixels = gdk_pixbuf_read_pixels(pixbuf);
    picture.stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    picture.palette_rgb = nullptr;
    picture.palette_size = 0;
    void* data = nullptr;
    const int status = xwdimage_write_memory(&picture, &options, &data, size);
    MemoryPtr result(data);
    if (status != XWDIMAGE_OK) {
        setError(error, nullptr, status);
        return nullptr;
    }
    return result;
}

gboolean saveFile(FILE* f, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error) {
    size_t size = 0;
    MemoryPtr data = encodePixbuf(pixbuf, keys, values, &size, error);
    if (!data) return FALSE;
    if (std::fwrite(data.get(), 1, size, f) != size) {
        const int saved = errno;
        g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved),
                    "failed to write the XWD file: %s", g_strerror(saved));
        return FALSE;
    }
    return TRUE;
}

gboolean saveToCallback(GdkPixbufSaveFunc saveFunc, gpointer userData, GdkPixbuf* pixbuf,
                        gchar** keys, gchar** values, GError** error) {
    size_t size = 0;
    MemoryPtr data = encodePixbuf(pixbuf, keys, values, &size, error);
    if (!data) return FALSE;
    return saveFunc(static_cast<const gchar*>(data.get()), size, error, userData);
}

gboolean isSaveOptionSupported(const gchar* key) {
    return std::strcmp(key, "bits") == 0 || std::strcmp(key, "x10") == 0;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->load = loadFile;
    module->begin_load = beginLoad;
    module->load_increment = loadIncrement;
    module->stop_load = stopLoad;
    module->save = saveFile;
    module->save_to_callback = saveToCallback;
    module->is_save_option_supported = isSaveOptionSupported;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    // X11 files begin with header_size (at least 100) and file_version 7, X10 files with
    // header_size (at least 40) and file_version 6, each a big-endian 32-bit word. A mask
    // cannot compare header_size; the loader refuses a header_size that is too small. In the
    // mask 'x' skips a byte, 'z' wants a zero byte and ' ' the prefix's own byte. Builds of
    // gdk-pixbuf that sniff with GIO use the MIME type instead (xwdimage-xwd.xml).
    static GdkPixbufModulePattern signature[] = {
        {const_cast<gchar*>("xxxxxxx\x07"), const_cast<gchar*>("xxxxzzz "), 80},
        {const_cast<gchar*>("xxxxxxx\x06"), const_cast<gchar*>("xxxxzzz "), 60},
        {nullptr, nullptr, 0},
    };
    static const gchar* mimeTypes[] = {"image/x-xwindowdump", nullptr};
    static const gchar* extensions[] = {"xwd", nullptr};
    info->name = const_cast<gchar*>("xwd");
    info->signature = signature;
    info->domain = nullptr;
    info->description = const_cast<gchar*>("XWD (X Window Dump) image");
    info->mime_types = const_cast<gchar**>(mimeTypes);
    info->extensions = const_cast<gchar**>(extensions);
    info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("other");
}

}  // extern "C"
