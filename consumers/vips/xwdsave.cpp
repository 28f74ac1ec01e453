// The XWD savers of the libvips module: xwdsave (a file), xwdsave_buffer (memory) and
// xwdsave_target (any VipsTarget). libvips hands over the image as 8-bit grey (one band) or
// sRGB (three bands); libxwdimage writes it. Options: bitdepth (bits per pixel; 0 lets the
// library choose) and x10 (the X10 generation instead of X11).
#include "xwdsave.h"

#include <cstdint>
#include <memory>

#include "xwdimage_guards.h"

namespace {

using xwdimage_cxx::MemoryPtr;

// Common part of the three savers, which differ in where the encoded file goes. A subclass's build
// stores a VipsTarget in `target` and then chains to the base build, which converts the image,
// encodes it in memory and writes it to that target. The order matters, because the base build
// uses `target` without looking at how it was made. `bitdepth` and `x10` are filled in by libvips
// from the options declared in the base class_init.
struct XwdSave {
    // Must stay the first member: GObject uses one pointer for the instance and its parent, and
    // the casts in this file rely on that.
    VipsForeignSave parent_object;
    VipsTarget* target;  // where the file goes; set by the subclass, unreferenced in dispose
    int bitdepth;
    gboolean x10;
};
using XwdSaveClass = VipsForeignSaveClass;

// Deleter for the pixel copy, which comes from GLib's allocator and so has to go back through
// g_free rather than delete.
struct GFree {
    void operator()(void* p) const { g_free(p); }
};

// Every band format becomes 8 bits a sample.
VipsBandFormat eightBits[VIPS_FORMAT_LAST] = {
    VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR,
    VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR,
    VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR};

// A grey image as palette indices over the grey levels it uses, darkest first, so that the
// library's choice of depth follows the number of levels (two levels make a 1-bit file).
int greyLevels(uint8_t* pixels, size_t count, uint8_t palette[768]) {
    // First pass marks the grey values that occur, so the palette can be built before a pixel is
    // changed.
    bool used[256] = {};
    for (size_t i = 0; i < count; ++i) used[pixels[i]] = true;
    uint8_t index[256] = {};
    int levels = 0;
    // Walking upward from 0 keeps the indices in order of brightness. Pixels 200, 0, 200 give the
    // palette 0, 200 and become 1, 0, 1. At most 256 levels are found, which fills the 768 palette
    // bytes exactly.
    for (int v = 0; v < 256; ++v) {
        if (!used[v]) continue;
        index[v] = uint8_t(levels);
        palette[3 * levels] = palette[3 * levels + 1] = palette[3 * levels + 2] = uint8_t(v);
        ++levels;
    }
    // Overwrites the samples in place, so the caller must pass a buffer of its own.
    for (size_t i = 0; i < count; ++i) pixels[i] = index[pixels[i]];
    // An image without pixels still reports one entry, the black one from the palette that the
    // caller zeroed.
    return levels > 0 ? levels : 1;
}

}  // namespace

extern "C" {

// Abstract, so only the three subclasses can be instantiated. The macro also makes the get_type
// function and the parent_class pointer, and expects the _class_init and _init functions under
// this prefix.
G_DEFINE_ABSTRACT_TYPE(XwdSave, vips_foreign_save_xwd, VIPS_TYPE_FOREIGN_SAVE)

static void vips_foreign_save_xwd_dispose(GObject* object) {
    auto* self = reinterpret_cast<XwdSave*>(object);
    // GObject may run dispose more than once; the macro also clears the pointer, so a second run
    // does not drop the reference twice.
    VIPS_UNREF(self->target);
    G_OBJECT_CLASS(vips_foreign_save_xwd_parent_class)->dispose(object);
}

static int vips_foreign_save_xwd_build(VipsObject* object) {
    auto* self = reinterpret_cast<XwdSave*>(object);
    auto* save = reinterpret_cast<VipsForeignSave*>(object);
    // Taken from the object's actual class, so errors carry the name of the saver in use, such as
    // xwdsave_buffer, and not that of the base.
    const char* nickname = VIPS_OBJECT_GET_CLASS(object)->nickname;
    // Has to come first: the parent build checks the required arguments and produces `ready`, the
    // image converted according to `saveable` and `format_table`.
    if (VIPS_OBJECT_CLASS(vips_foreign_save_xwd_parent_class)->build(object)) return -1;
    VipsImage* ready = save->ready;
    size_t size = 0;
    // A private copy of the whole image, which is why greyLevels may rewrite it. The unique_ptr
    // frees it on each return below.
    std::unique_ptr<void, GFree> memory(vips_image_write_to_memory(ready, &size));
    if (!memory) return -1;
    auto* pixels = static_cast<uint8_t*>(memory.get());
    uint8_t palette[768] = {};
    xwdimage_picture picture{};
    picture.width = ready->Xsize;
    picture.height = ready->Ysize;
    picture.pixels = pixels;
    // Rows are packed without padding and a sample is one byte, so 100 pixels of three bands give
    // a stride of 300. The casts make the product size_t rather than int.
    picture.stride = size_t(ready->Xsize) * size_t(ready->Bands);
    if (ready->Bands == 1) {
        picture.layout = XWDIMAGE_INDEX8;
        picture.palette_rgb = palette;
        // With one band `size` is also the number of pixels, as greyLevels expects.
        picture.palette_size = greyLevels(pixels, size, palette);
    } else if (ready->Bands == 3) {
        picture.layout = XWDIMAGE_RGB8;
    } else {
        vips_error(nickname, "%d bands cannot be written as XWD", ready->Bands);
        return -1;
    }
    xwdimage_write_options options{};
    options.generation = self->x10 ? 10 : 11;
    // The option's range admits values between the listed depths, such as 2; they are not filtered
    // here but go to the library, whose status is checked below.
    options.bits_per_pixel = self->bitdepth;
    void* data = nullptr;
    size_t length = 0;
    const int status = xwdimage_write_memory(&picture, &options, &data, &length);
    // Takes over the buffer before the status is looked at, so the failure return is covered too.
    MemoryPtr file(data);
    if (status != XWDIMAGE_OK) {
        vips_error(nickname, "%s", xwdimage_message(nullptr, status));
        return -1;
    }
    if (vips_target_write(self->target, file.get(), length)) return -1;
    // Ends the target after the last write and passes on its result, so an error while finishing
    // fails the save. xwdsave_buffer reads its blob only after this.
    return vips_target_end(self->target);
}

// The null entry ends the list. The subclasses inherit it together with the other class settings
// made below.
static const char* xwd_save_suffixes[] = {".xwd", nullptr};

static void vips_foreign_save_xwd_class_init(XwdSaveClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignClass* foreign_class = VIPS_FOREIGN_CLASS(klass);
    VipsForeignSaveClass* save_class = VIPS_FOREIGN_SAVE_CLASS(klass);
    gobject_class->dispose = vips_foreign_save_xwd_dispose;
    // libvips's generic handlers store each property at the struct offset given in the VIPS_ARG
    // macros.
    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "xwdsave_base";
    object_class->description = "save XWD (X Window Dump)";
    object_class->build = vips_foreign_save_xwd_build;
    foreign_class->suffs = xwd_save_suffixes;
    save_class->saveable = VIPS_SAVEABLE_RGB;  // one band (grey) or three (sRGB), no alpha
    save_class->format_table = eightBits;
    VIPS_ARG_INT(klass, "bitdepth", 10, "Bit depth",
                 "Bits per pixel: 1, 4, 8, 16, 24 or 32 (X10: 1, 4 or 8); 0 chooses by the image",
                 VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(XwdSave, bitdepth), 0, 32, 0);
    VIPS_ARG_BOOL(klass, "x10", 11, "X10", "Write an X10 file (file_version 6) instead of X11",
                  VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(XwdSave, x10), FALSE);
}

static void vips_foreign_save_xwd_init(XwdSave* self) {
    self->target = nullptr;
    self->bitdepth = 0;
    self->x10 = FALSE;
}

// ---- xwdsave: a file --------------------------------------------------------------------------

typedef struct {
    XwdSave parent_object;
    char* filename;
} XwdSaveFile;
// Adds no class members, but G_DEFINE_TYPE needs a class type with this name.
typedef XwdSaveClass XwdSaveFileClass;

G_DEFINE_TYPE(XwdSaveFile, vips_foreign_save_xwd_file, vips_foreign_save_xwd_get_type())

static int vips_foreign_save_xwd_file_build(VipsObject* object) {
    auto* file = reinterpret_cast<XwdSaveFile*>(object);
    auto* self = reinterpret_cast<XwdSave*>(object);
    // A missing filename is not reported here: the parent build that follows checks required
    // arguments and fails with libvips's own message.
    if (file->filename && !(self->target = vips_target_new_to_file(file->filename))) return -1;
    return VIPS_OBJECT_CLASS(vips_foreign_save_xwd_file_parent_class)->build(object);
}

static void vips_foreign_save_xwd_file_class_init(XwdSaveFileClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "xwdsave";
    object_class->description = "save an image to an XWD (X Window Dump) file";
    object_class->build = vips_foreign_save_xwd_file_build;
    VIPS_ARG_STRING(klass, "filename", 1, "Filename", "Filename to save to",
                    VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(XwdSaveFile, filename), nullptr);
}

// Empty because GObject zeroes new instances, but the function must exist since G_DEFINE_TYPE
// refers to it.
static void vips_foreign_save_xwd_file_init(XwdSaveFile*) {}

// ---- xwdsave_buffer: into memory -----------------------------------------------------------

typedef struct {
    XwdSave parent_object;
    // The result; set at the end of a successful build.
    VipsArea* buffer;
} XwdSaveBuffer;
typedef XwdSaveClass XwdSaveBufferClass;

G_DEFINE_TYPE(XwdSaveBuffer, vips_foreign_save_xwd_buffer, vips_foreign_save_xwd_get_type())

static int vips_foreign_save_xwd_buffer_build(VipsObject* object) {
    auto* self = reinterpret_cast<XwdSave*>(object);
    if (!(self->target = vips_target_new_to_memory())) return -1;
    if (VIPS_OBJECT_CLASS(vips_foreign_save_xwd_buffer_parent_class)->build(object)) return -1;
    VipsBlob* blob = nullptr;
    // The blob is complete only now, after the base build has ended the target. g_object_get hands
    // over a reference, and setting the property takes another, so the local one is dropped
    // afterwards.
    g_object_get(self->target, "blob", &blob, nullptr);
    g_object_set(object, "buffer", blob, nullptr);
    vips_area_unref(VIPS_AREA(blob));
    return 0;
}

static void vips_foreign_save_xwd_buffer_class_init(XwdSaveBufferClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "xwdsave_buffer";
    object_class->description = "save an image as XWD (X Window Dump) into memory";
    object_class->build = vips_foreign_save_xwd_buffer_build;
    VIPS_ARG_BOXED(klass, "buffer", 1, "Buffer", "Buffer to save to",
                   VIPS_ARGUMENT_REQUIRED_OUTPUT, G_STRUCT_OFFSET(XwdSaveBuffer, buffer),
                   VIPS_TYPE_BLOB);
}

static void vips_foreign_save_xwd_buffer_init(XwdSaveBuffer*) {}

// ---- xwdsave_target: any target --------------------------------------------------------------

typedef struct {
    XwdSave parent_object;
    // The caller's target as the property holds it, apart from the base's `target`, which has a
    // reference of its own.
    VipsTarget* target;
} XwdSaveTarget;
typedef XwdSaveClass XwdSaveTargetClass;

G_DEFINE_TYPE(XwdSaveTarget, vips_foreign_save_xwd_target, vips_foreign_save_xwd_get_type())

static int vips_foreign_save_xwd_target_build(VipsObject* object) {
    auto* to = reinterpret_cast<XwdSaveTarget*>(object);
    auto* self = reinterpret_cast<XwdSave*>(object);
    if (to->target) {
        self->target = to->target;
        // The base's dispose unreferences its `target`, so this second pointer needs its own
        // reference; without it the property's reference would be released twice.
        g_object_ref(self->target);
    }
    return VIPS_OBJECT_CLASS(vips_foreign_save_xwd_target_parent_class)->build(object);
}

static void vips_foreign_save_xwd_target_class_init(XwdSaveTargetClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "xwdsave_target";
    object_class->description = "save an image as XWD (X Window Dump) to a target";
    object_class->build = vips_foreign_save_xwd_target_build;
    VIPS_ARG_OBJECT(klass, "target", 1, "Target", "Target to save to",
                    VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(XwdSaveTarget, target),
                    VIPS_TYPE_TARGET);
}

static void vips_foreign_save_xwd_target_init(XwdSaveTarget*) {}

}  // extern "C"

void xwd_vips_register_savers() {
    // The first call to a get_type function registers the class, and the abstract base along with
    // it as the parent. Later calls return the same type, so repeating this is harmless.
    vips_foreign_save_xwd_file_get_type();
    vips_foreign_save_xwd_buffer_get_type();
    vips_foreign_save_xwd_target_get_type();
}
