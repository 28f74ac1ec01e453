// The libvips module inside a program that links libvips, as image servers and bindings use
// it: the module opened as libvips opens its modules (GModule), then every loader and saver
// through libvips's C API. In a sanitizer build this is where the module runs under
// AddressSanitizer (the vips programs cannot start with its runtime preloaded).
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corpus_table.h"
#include "environment.h"
#include "xwd_builder.h"

namespace {

using testing_xwd::Bytes;
using testing_xwd::env;
using testing_xwd::NetpbmRgb;


std::string corpus(const std::string& file) { return env("XWD_CORPUS_DIR") + "/" + file; }

// googletest runs SetUp once before the first test, and a fatal failure here keeps the tests from
// running at all, so no test needs to check that libvips or the module came up.
class VipsWithModule : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(VIPS_INIT("vips_library_test"), 0) << vips_error_buffer();
        const std::string module = env("XWD_VIPS_MODULE");
        ASSERT_FALSE(module.empty()) << "XWD_VIPS_MODULE does not name the built vips-xwd.so";
        // The handle is not closed: the operation types a module registers with GObject refer to
        // code inside it, which has to stay mapped while the tests use them.
        GModule* opened = g_module_open(module.c_str(), G_MODULE_BIND_LAZY);
        ASSERT_NE(opened, nullptr) << g_module_error();
    }
};

// Initialising this variable is what registers the environment, before main runs. googletest takes
// ownership of the object, so nothing here deletes it.
const ::testing::Environment* const vipsWithModule =
    ::testing::AddGlobalTestEnvironment(new VipsWithModule);

// unique_ptr does not call its deleter on null, so the null result of a failed open can go
// straight into an ImagePtr.
struct Unref {
    void operator()(void* object) const { g_object_unref(object); }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;
using SourcePtr = std::unique_ptr<VipsSource, Unref>;

// libvips allocates the buffers it hands out with GLib, so they go back through g_free, not free
// or delete.
struct GFree {
    void operator()(void* p) const { g_free(p); }
};

// The image's pixels as 8-bit RGB (grey given as three equal samples), or ok = false with
// libvips's error in `why`.
NetpbmRgb rgbOf(VipsImage* image, std::string* why) {
    NetpbmRgb out;
    // A null image counts as a failed open, so callers can pass on an open's result unchecked.
    // Other sample formats and band counts are refused because the copy below takes one byte as
    // one sample.
    if (image == nullptr || image->BandFmt != VIPS_FORMAT_UCHAR ||
        (image->Bands != 1 && image->Bands != 3)) {
        *why = image == nullptr ? vips_error_buffer() : "not 8-bit grey or RGB";
        // The error buffer accumulates text. Left uncleared, this failure would still be there for
        // the next case, whose search for expected words could then match the wrong message.
        vips_error_clear();
        return out;
    }
    size_t size = 0;
    // libvips computes pixels on demand, so a file whose header is whole may open and fail only
    // here. Both kinds of failure leave through `why`.
    std::unique_ptr<void, GFree> memory(vips_image_write_to_memory(image, &size));
    if (!memory) {
        *why = vips_error_buffer();
        vips_error_clear();
        return out;
    }
    const auto* px = static_cast<const uint8_t*>(memory.get());
    out.width = image->Xsize;
    out.height = image->Ysize;
    // size counts bytes, which are samples here. A grey sample is pushed three times and a colour
    // sample once: grey 10 20 becomes 10 10 10 20 20 20, while an RGB buffer is copied as it is.
    for (size_t i = 0; i < size; ++i)
        for (int k = 0; k < (image->Bands == 1 ? 3 : 1); ++k) out.rgb.push_back(px[i]);
    out.ok = true;
    return out;
}

// The largest difference of any one sample: 10 200 against 12 190 gives 10. Pictures of different
// shape give 256, one more than two bytes can differ by, so they fail any tolerance up to 255.
int worstDifference(const NetpbmRgb& a, const NetpbmRgb& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i)
        worst = std::max(worst, std::abs(int(a.rgb[i]) - int(b.rgb[i])));
    return worst;
}

// Reads the loader name that libvips records in the image's metadata. A null image or a missing
// field gives an empty string, which matches none of the expected names.
std::string loaderOf(VipsImage* image) {
    const char* name = nullptr;
    return image != nullptr && vips_image_get_string(image, "vips-loader", &name) == 0 && name
               ? name
               : "";
}

TEST(Library, EveryCorpusFileThroughFileBufferAndSource) {
    const testing_xwd::CorpusTable table = testing_xwd::readCorpusTable(env("XWD_CORPUS_DIR"));
    ASSERT_TRUE(table.opened) << "no corpus table in XWD_CORPUS_DIR=" << env("XWD_CORPUS_DIR");
    ASSERT_FALSE(table.cases.empty());
    for (const auto& c : table.cases) {
        SCOPED_TRACE(c.file);
        // The buffer and source loaders read these bytes in place. Declared ahead of the source
        // and the images, they are destroyed after them.
        const Bytes bytes = testing_xwd::readFile(corpus(c.file));
        ASSERT_FALSE(bytes.empty());
        // Each opened when its turn comes: libvips's error buffer holds the failures of all.
        SourcePtr source(vips_source_new_from_memory(bytes.data(), bytes.size()));
        struct Way {
            const char* loader;
            std::function<VipsImage*()> open;
        };
        // None of the three calls names a loader; libvips picks one itself. The name beside each
        // call is what the image must report afterwards, which shows that the module's loader was
        // the one chosen.
        const Way ways[] = {
            {"xwdload", [&] { return vips_image_new_from_file(corpus(c.file).c_str(), nullptr); }},
            {"xwdload_buffer",
             [&] { return vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr); }},
            {"xwdload_source",
             [&] { return vips_image_new_from_source(source.get(), "", nullptr); }},
        };
        for (const Way& way : ways) {
            SCOPED_TRACE(way.loader);
            ImagePtr image(way.open());
            std::string why;
            const NetpbmRgb got = rgbOf(image.get(), &why);
            // Any status but 1 marks a file that must fail, at opening or while its pixels are
            // read; rgbOf turns both into ok = false with a message.
            if (c.status != 1) {
                EXPECT_FALSE(got.ok);
                EXPECT_NE(why.find("file ends early"), std::string::npos) << why;
                continue;
            }
            ASSERT_TRUE(got.ok) << why;
            EXPECT_EQ(loaderOf(image.get()), way.loader);
            // A dash means there is no reference picture: such a file has to load through the
            // right loader, but its pixels are not compared.
            if (c.reference == "-") continue;
            const NetpbmRgb want = testing_xwd::readNetpbmRgb(corpus(c.reference));
            ASSERT_TRUE(want.ok) << c.reference;
            EXPECT_LE(worstDifference(got, want), c.tolerance);
        }
    }
}

TEST(Library, SavedToMemoryAndLoadedBackExactly) {
    // 113 x 157 colour and grey pictures of few values, at each depth the saver is asked for.
    struct Case {
        int bands;
        const char* options;
    };
    const Case cases[] = {{3, ""}, {3, "[bitdepth=8]"}, {3, "[bitdepth=4]"}, {3, "[x10]"},
                          {1, ""},  {1, "[bitdepth=1]"}, {1, "[x10,bitdepth=4]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bands) + " bands " + c.options);
        const int w = 113, h = 157;
        // 16 colours, or two grey levels, so that even a 4-bit (1-bit) file holds them all
        std::vector<uint8_t> px;
        for (size_t p = 0; p < size_t(w) * h; ++p) {
            // Steps of 7 run through all 16 values, and p / 113 adds the row number. Pixel 1 has v
            // = 7, hence colour 119 3 136; pixel 113, the first of row 1, has v = (791 + 1) % 16 =
            // 8.
            const int v = int((p * 7 + p / 113) % 16);
            if (c.bands == 1) {
                px.push_back(uint8_t(v & 1 ? 255 : 0));
            } else {
                px.push_back(uint8_t(v * 17));
                px.push_back(uint8_t((v * 37) % 256));
                px.push_back(uint8_t(255 - v * 17));
            }
        }
        // The image refers to px without copying it, so px must outlive picture.
        ImagePtr picture(
            vips_image_new_from_memory(px.data(), px.size(), w, h, c.bands, VIPS_FORMAT_UCHAR));
        ASSERT_TRUE(picture);
        // Raw memory says nothing about what its band means, so a single band is marked as grey
        // before saving.
        if (c.bands == 1) picture->Type = VIPS_INTERPRETATION_B_W;
        void* data = nullptr;
        size_t size = 0;
        // The target reads like ".xwd[bitdepth=4]": the suffix selects the saver and the bracketed
        // part sets its options.
        ASSERT_EQ(vips_image_write_to_buffer(picture.get(), (std::string(".xwd") + c.options).c_str(),
                                             &data, &size, nullptr),
                  0)
            << vips_error_buffer();
        // Declared before `back`, which reads from this buffer, so the buffer is freed after that
        // image is gone.
        std::unique_ptr<void, GFree> file(data);
        ImagePtr back(vips_image_new_from_buffer(data, size, "", nullptr));
        std::string why;
        const NetpbmRgb got = rgbOf(back.get(), &why);
        ASSERT_TRUE(got.ok) << why;
        std::string ignored;
        // The source picture goes through rgbOf too, so that grey is widened to three samples on
        // both sides before comparing.
        EXPECT_EQ(worstDifference(got, rgbOf(picture.get(), &ignored)), 0);
    }
}

TEST(Library, HostileFilesFailWithTheLibrarysWords) {
    const Bytes shot = testing_xwd::readFile(corpus("xvfb/xvfb_d24_small.xwd"));
    // Keeps the 60-byte slice below within range, and makes half the file at least 100 bytes, so
    // the second cut falls later than the first.
    ASSERT_GT(shot.size(), 200u);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* words;
    };
    const Case cases[] = {
        {"header cut", Bytes(shot.begin(), shot.begin() + 60), "file ends early"},
        {"pixels cut", Bytes(shot.begin(), shot.begin() + shot.size() / 2), "file ends early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_xwd::TempFile file(c.bytes);
        ImagePtr image(vips_image_new_from_file(file.c_str(), nullptr));
        std::string why;
        EXPECT_FALSE(rgbOf(image.get(), &why).ok);
        // The message must name the operation, then the origin of the data, then the reason. For a
        // file the origin is its path; for a buffer, checked below, it is a fixed phrase.
        EXPECT_NE(why.find(std::string("xwdload: ") + file.path() + ": " + c.words),
                  std::string::npos)
            << why;
        ImagePtr fromMemory(vips_image_new_from_buffer(c.bytes.data(), c.bytes.size(), "", nullptr));
        EXPECT_FALSE(rgbOf(fromMemory.get(), &why).ok);
        EXPECT_NE(why.find(std::string("xwdload_buffer: XWD data in memory: ") + c.words),
                  std::string::npos)
            << why;
    }
}

}  // namespace
