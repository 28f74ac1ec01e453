// The XWD loaders of the libvips module: xwdload (a file), xwdload_buffer (memory) and
// xwdload_source (any VipsSource, such as "stdin"). header() opens the image through
// libxwdimage, which reads and checks the header and colour map.
//
// A large image is decoded lazily: load(), which libvips calls when the first pixels are
// wanted, decodes it straight into the image libvips gives (or, for one that libvips keeps on
// disc, into a memory image copied there). Other images are decoded by header() already:
// libvips 8.14 can lose an error raised in that deferred load when the picture is a tile or
// two (its thread pool may finish before the failing thread reports; fixed in 8.15.5), and
// `vips copy damaged.xwd out.png` would then exit 0 with a black picture.
#include "xwdload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "xwdimage_guards.h"

namespace {

using xwdimage_cxx::ImagePtr;

// Images of at most this many bytes of pixels are decoded when the file is opened.
constexpr guint64 kDecodeAtOpenLimit = guint64(32) << 20;

// The base class: whatever the input, an open libxwdimage image.
struct XwdLoad {
    VipsForeignLoad parent_object;
    xwdimage_image* image;  // owned; closed in dispose
    xwdimage_info info;
    VipsImage* decoded;  // the pixels, when header() decoded them; unreferenced in dispose
    VipsBlob* bytes;     // bytes the image reads in place, released after it is closed
};
using XwdLoadClass = VipsForeignLoadClass;

// The loader's nickname, as libvips names the operation in its messages.
const char* nickname(VipsForeignLoad* load) {
    return VIPS_OBJECT_GET_CLASS(load)->nickname;
}

int fail(VipsForeignLoad* load, const xwdimage_image* image, int status) {
    vips_error(nickname(load), "%s", xwdimage_message(image, status));
    return -1;
}

// Grey files hold one band of grey levels; palette and colour files three bands of sRGB.
int bandsOf(const xwdimage_info& info) { return info.indexed && info.grey ? 1 : 3; }

void describe(VipsImage* image, const xwdimage_info& info) {
    const int bands = bandsOf(info);
    vips_image_init_fields(image, info.width, info.height, bands, VIPS_FORMAT_UCHAR,
                           VIPS_CODING_NONE,
                           bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, 1.0,
                           1.0);
    vips_image_pipelinev(image, VIPS_DEMAND_STYLE_THINSTRIP, nullptr);
    vips_image_set_int(image, "xwd-generation", info.generation);
    vips_image_set_int(image, "xwd-bits-per-pixel", info.bits_per_pixel);
}

// Decodes every row into `image`, a memory image prepared for writing: palette indices
// turned into their grey levels for one band, red, green and blue for three. The library is
// told the size of libvips's buffer and refuses rows that would not fit.
int decodeInto(VipsForeignLoad* load, xwdimage_image* xwd, const xwdimage_info& info,
               VipsImage* image) {
    VipsPel* pixels = VIPS_IMAGE_ADDR(image, 0, 0);
    const size_t stride = VIPS_IMAGE_SIZEOF_LINE(image);
    const size_t size = VIPS_IMAGE_SIZEOF_IMAGE(image);
    if (bandsOf(info) == 3) {
        const int status = xwdimage_decode_buffer(xwd, XWDIMAGE_RGB8, pixels, stride, size);
        return status == XWDIMAGE_OK ? 0 : fail(load, xwd, status);
    }
    int status = xwdimage_decode_buffer(xwd, XWDIMAGE_INDEX8, pixels, stride, size);
    uint8_t rgb[768];
    int count = 0;
    if (status == XWDIMAGE_OK) status = xwdimage_palette(xwd, rgb, &count);
    if (status != XWDIMAGE_OK) return fail(load, xwd, status);
    // Indices past the file's palette show black, as in the library's colour layouts.
    uint8_t level[256] = {};
    for (int i = 0; i < count && i < 256; ++i) level[i] = rgb[3 * i];
    for (int y = 0; y < info.height; ++y) {
        VipsPel* row = pixels + size_t(y) * stride;
        for (int x = 0; x < info.width; ++x) row[x] = level[row[x]];
    }
    return 0;
}

// A memory image of the file's pixels, or null (libvips's error set).
VipsImage* decodeToMemory(VipsForeignLoad* load) {
    auto* self = reinterpret_cast<XwdLoad*>(load);
    VipsImage* memory = vips_image_new_memory();
    describe(memory, self->info);
    if (vips_image_write_prepare(memory) || decodeInto(load, self->image, self->info, memory)) {
        g_object_unref(memory);
        return nullptr;
    }
    return memory;
}

int header(VipsForeignLoad* load) {
    auto* self = reinterpret_cast<XwdLoad*>(load);
    describe(load->out, self->info);
    const guint64 bytes = guint64(self->info.width) * guint64(self->info.height) *
                          guint64(bandsOf(self->info));
    if (bytes <= kDecodeAtOpenLimit && !(self->decoded = decodeToMemory(load))) return -1;
    return 0;
}

int loadPixels(VipsForeignLoad* load) {
    auto* self = reinterpret_cast<XwdLoad*>(load);
    VipsImage* real = load->real;
    if (self->decoded) return vips_image_write(self->decoded, real);
    describe(real, self->info);
    // A memory image is filled in place; any other (a temporary file for a large image) gets
    // the rows from a memory image of its own.
    if (real->dtype == VIPS_IMAGE_SETBUF) {
        if (vips_image_write_prepare(real)) return -1;
        return decodeInto(load, self->image, self->info, real);
    }
    VipsImage* memory = decodeToMemory(load);
    if (!memory) return -1;
    const int result = vips_image_write(memory, real);
    g_object_unref(memory);
    return result;
}

VipsForeignFlags flags(VipsForeignLoad*) { return VipsForeignFlags(0); }

// Takes an image opened by a subclass; on failure libvips reports our message.
int takeImage(VipsForeignLoad* load, xwdimage_image* raw, int status) {
    auto* self = reinterpret_cast<XwdLoad*>(load);
    ImagePtr image(raw);
    if (status == XWDIMAGE_OK) status = xwdimage_get_info(image.get(), &self->info);
    if (status != XWDIMAGE_OK) return fail(load, image.get(), status);
    self->image = image.release();
    return 0;
}

bool looksLikeXwd(const void* data, size_t size) { return xwdimage_is_xwd(data, size) == 1; }

}  // namespace

extern "C" {

G_DEFINE_ABSTRACT_TYPE(XwdLoad, vips_foreign_load_xwd, VIPS_TYPE_FOREIGN_LOAD)

static void vips_foreign_load_xwd_dispose(GObject* object) {
    auto* self = reinterpret_cast<XwdLoad*>(object);
    xwdimage_close(self->image);
    self->image = nullptr;
    VIPS_UNREF(self->decoded);
    if (self->bytes) vips_area_unref(VIPS_AREA(self->bytes));
    self->bytes = nullptr;
    G_OBJECT_CLASS(vips_foreign_load_xwd_parent_class)->dispose(object);
}

static const char* xwd_suffixes[] = {".xwd", nullptr};

static void vips_foreign_load_xwd_class_init(XwdLoadClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignClass* foreign_class = VIPS_FOREIGN_CLASS(klass);
    VipsForeignLoadClass* load_class = VIPS_FOREIGN_LOAD_CLASS(klass);
    gobject_class->dispose = vips_foreign_load_xwd_dispose;
    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "xwdload_base";
    object_class->description = "load XWD (X Window Dump)";
    foreign_class->suffs = xwd_suffixes;
    // After libvips's own content tests, which claim no XWD file, and before the ImageMagick
    // loader (-100), which would take X11 files too.
    foreign_class->priority = -50;
    load_class->get_flags = flags;
    load_class->header = header;
    load_class->load = loadPixels;
}

static void vips_foreign_load_xwd_init(XwdLoad* self) {
    self->image = nullptr;
    self->decoded = nullptr;
    self->bytes = nullptr;
}

// ---- xwdload: a file, read by name (the library reads the pixels when they are wanted) -----

typedef struct {
    XwdLoad parent_object;
    char* filename;
} XwdLoadFile;
typedef XwdLoadClass XwdLoadFileClass;

G_DEFINE_TYPE(XwdLoadFile, vips_foreign_load_xwd_file, vips_foreign_load_xwd_get_type())

// X11 and X10 files by content; any other file named .xwd too, so that a damaged one is
// refused with the reason rather than as of no known format.
static gboolean xwd_file_is_a(const char* filename) {
    if (vips_iscasepostfix(filename, ".xwd")) return TRUE;
    const int fd = ::open(filename, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FALSE;
    unsigned char head[8];
    size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    return looksLikeXwd(head, got) ? TRUE : FALSE;
}

static VipsForeignFlags xwd_file_flags(const char*) { return VipsForeignFlags(0); }

static int vips_foreign_load_xwd_file_header(VipsForeignLoad* load) {
    auto* file = reinterpret_cast<XwdLoadFile*>(load);
    xwdimage_image* image = nullptr;
    const int status = xwdimage_open_file(file->filename, &image);
    if (takeImage(load, image, status)) return -1;
    VIPS_SETSTR(load->out->filename, file->filename);
    return header(load);
}

static void vips_foreign_load_xwd_file_class_init(XwdLoadFileClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignLoadClass* load_class = VIPS_FOREIGN_LOAD_CLASS(klass);
    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "xwdload";
    object_class->description = "load an XWD (X Window Dump) file";
    load_class->is_a = xwd_file_is_a;
    load_class->get_flags_filename = xwd_file_flags;
    load_class->header = vips_foreign_load_xwd_file_header;
    VIPS_ARG_STRING(klass, "filename", 1, "Filename", "Filename to load from",
                    VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(XwdLoadFile, filename), nullptr);
}

static void vips_foreign_load_xwd_file_init(XwdLoadFile*) {}

// ---- xwdload_buffer: XWD data in memory ----------------------------------------------------

typedef struct {
    XwdLoad parent_object;
    VipsBlob* blob;
} XwdLoadBuffer;
typedef XwdLoadClass XwdLoadBufferClass;

G_DEFINE_TYPE(XwdLoadBuffer, vips_foreign_load_xwd_buffer, vips_foreign_load_xwd_get_type())

static gboolean xwd_buffer_is_a(const void* data, size_t size) {
    return looksLikeXwd(data, size) ? TRUE : FALSE;
}

static int vips_foreign_load_xwd_buffer_header(VipsForeignLoad* load) {
    auto* buffer = reinterpret_cast<XwdLoadBuffer*>(load);
    size_t size = 0;
    const void* data = vips_blob_get(buffer->blob, &size);
    xwdimage_image* image = nullptr;
    // The bytes are read where they are: the blob is this loader's argument, referenced
    // until the loader goes, and the image is closed first (dispose).
    const int status = xwdimage_open_memory_borrowed(data, size, &image);
    if (takeImage(load, image, status)) return -1;
    return header(load);
}

static void vips_foreign_load_xwd_buffer_class_init(XwdLoadBufferClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignLoadClass* load_class = VIPS_FOREIGN_LOAD_CLASS(klass);
    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "xwdload_buffer";
    object_class->description = "load XWD (X Window Dump) data from memory";
    load_class->is_a_buffer = xwd_buffer_is_a;
    load_class->header = vips_foreign_load_xwd_buffer_header;
    VIPS_ARG_BOXED(klass, "buffer", 1, "Buffer", "Buffer to load from",
                   VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(XwdLoadBuffer, blob),
                   VIPS_TYPE_BLOB);
}

static void vips_foreign_load_xwd_buffer_init(XwdLoadBuffer*) {}

// ---- xwdload_source: a source, such as a pipe on standard input ----------------------------

typedef struct {
    XwdLoad parent_object;
    VipsSource* source;
} XwdLoadSource;
typedef XwdLoadClass XwdLoadSourceClass;

G_DEFINE_TYPE(XwdLoadSource, vips_foreign_load_xwd_source, vips_foreign_load_xwd_get_type())

static gboolean xwd_source_is_a(VipsSource* source) {
    const unsigned char* head = vips_source_sniff(source, 8);
    return head && looksLikeXwd(head, 8) ? TRUE : FALSE;
}

static int vips_foreign_load_xwd_source_header(VipsForeignLoad* load) {
    auto* from = reinterpret_cast<XwdLoadSource*>(load);
    xwdimage_image* image = nullptr;
    int status;
    const char* filename = vips_connection_filename(VIPS_CONNECTION(from->source));
    if (filename && vips_source_is_file(from->source)) {
        status = xwdimage_open_file(filename, &image);
    } else {
        // A pipe is read to its end, into bytes that the image reads in place and the loader
        // keeps until the image is closed.
        auto* self = reinterpret_cast<XwdLoad*>(load);
        if (!(self->bytes = vips_source_map_blob(from->source))) return -1;
        size_t size = 0;
        const void* data = vips_blob_get(self->bytes, &size);
        status = xwdimage_open_memory_borrowed(data, size, &image);
    }
    if (takeImage(load, image, status)) return -1;
    return header(load);
}

static void vips_foreign_load_xwd_source_dispose(GObject* object) {
    auto* from = reinterpret_cast<XwdLoadSource*>(object);
    VIPS_UNREF(from->source);
    G_OBJECT_CLASS(vips_foreign_load_xwd_source_parent_class)->dispose(object);
}

static void vips_foreign_load_xwd_source_class_init(XwdLoadSourceClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsOperationClass* operation_class = VIPS_OPERATION_CLASS(klass);
    VipsForeignLoadClass* load_class = VIPS_FOREIGN_LOAD_CLASS(klass);
    gobject_class->dispose = vips_foreign_load_xwd_source_dispose;
    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "xwdload_source";
    object_class->description = "load XWD (X Window Dump) from a source";
    // A source is read once: its loads must not be shared through the operation cache.
    operation_class->flags = VIPS_OPERATION_NOCACHE;
    load_class->is_a_source = xwd_source_is_a;
    load_class->header = vips_foreign_load_xwd_source_header;
    VIPS_ARG_OBJECT(klass, "source", 1, "Source", "Source to load from",
                    VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(XwdLoadSource, source),
                    VIPS_TYPE_SOURCE);
}

static void vips_foreign_load_xwd_source_init(XwdLoadSource*) {}

}  // extern "C"

void xwd_vips_register_loaders() {
    vips_foreign_load_xwd_file_get_type();
    vips_foreign_load_xwd_buffer_get_type();
    vips_foreign_load_xwd_source_get_type();
}
