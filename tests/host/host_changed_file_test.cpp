// A file that changes between the host's info() and its load: load(path, info, ...) and
// loadRows() read rows by the layout the caller got from info(), so they must refuse a file
// whose header no longer says the same, whatever replaced it (a rename over the path, or new
// bytes written into it). xwdtool's info-then-load window cannot be timed from outside; the
// host calls are what it runs. Under ASan, rows read by the earlier layout showed as a
// heap-buffer-overflow.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "xwd_builder.h"
#include "xwdhost/bitmap.h"
#include "xwdhost/host.h"

namespace {

using testing_xwd::Bytes;
using xwdhost::Bitmap;
using xwdhost::Status;

// X11 ZPixmap, 1 bit a pixel (StaticGray), black and white; every byte of image data is `fill`.
Bytes bitFile(uint32_t width, uint32_t height, uint8_t fill) {
    testing_xwd::X11Fields f;
    f.pixmap_depth = f.bits_per_pixel = 1;
    f.pixmap_width = f.window_width = width;
    f.pixmap_height = f.window_height = height;
    f.bytes_per_line = (width + 7) / 8;
    const std::vector<testing_xwd::Rgb> colours = {{0, 0, 0}, {0xffff, 0xffff, 0xffff}};
    f.ncolors = f.colormap_entries = uint32_t(colours.size());
    Bytes file = testing_xwd::x11Header(f);
    const Bytes map = testing_xwd::x11ColourMap(colours);
    file.insert(file.end(), map.begin(), map.end());
    file.resize(file.size() + size_t(f.bytes_per_line) * height, fill);
    return file;
}

using testing_xwd::Swap;

// Keeps every row whole, as many bytes as the layout the caller was told of says a row has:
// a row shorter than that is read past its end.
class CopyingSink : public xwdhost::RowSink {
public:
    explicit CopyingSink(size_t rowBytes) : rowBytes_(rowBytes) {}
    void begin(const std::vector<xwdhost::Rgb>&) override {}
    bool row(int32_t, const uint8_t* data) override {
        rows.emplace_back(data, data + rowBytes_);
        return true;
    }
    std::vector<Bytes> rows;

private:
    size_t rowBytes_;
};

size_t rowBytes(const ImageInfo& inf) { return (size_t(inf.width) * size_t(inf.bitsPerPixel) + 7) / 8; }

void expectChanged(const Status& st) {
    EXPECT_EQ(st.code, xwdhost::kStatusChanged) << xwdhost::describe(st);
    EXPECT_EQ(xwdhost::statusWords(st), "the file changed since it was opened");
}

struct Case {
    const char* what;
    Bytes before, after;
};

TEST(HostChangedFile, LoadsRefuseALayoutOtherThanTheCallersInfo) {
    const Case cases[] = {
        {"24-bit 1048576x2 replaced by 1-bit 8x2", testing_xwd::colourFile(1048576, 2, 9), bitFile(8, 2, 0x5a)},
        {"1-bit 8x2 replaced by 24-bit 1048576x2", bitFile(8, 2, 0x5a), testing_xwd::colourFile(1048576, 2, 9)},
        {"24-bit 113x157 replaced by 24-bit 157x113", testing_xwd::colourFile(113, 157, 9), testing_xwd::colourFile(157, 113, 9)},
        {"24-bit 113x157 replaced by 24-bit 113x158", testing_xwd::colourFile(113, 157, 9), testing_xwd::colourFile(113, 158, 9)},
        {"replaced by no XWD file", testing_xwd::colourFile(113, 157, 9), Bytes(5000, 'a')},
    };
    for (const Swap how : {Swap::RenameOver, Swap::WriteInto}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (how == Swap::RenameOver ? ", renamed over" : ", written into"));
            testing_xwd::TempFile file(c.before);
            ImageInfo inf{};
            ASSERT_TRUE(xwdhost::info(file.path(), inf).ok());
            ASSERT_TRUE(testing_xwd::replaceFile(file.path(), c.after, how));
            Bitmap bm;
            expectChanged(xwdhost::load(file.path(), inf, bm));
            CopyingSink sink(rowBytes(inf));
            expectChanged(xwdhost::loadRows(file.path(), inf, sink));
            EXPECT_TRUE(sink.rows.empty());
            // The probe's info, as xwdtool takes it, and its length verdict.
            ASSERT_TRUE(testing_xwd::replaceFile(file.path(), c.before, how));
            xwdhost::FileProbe probe;
            xwdhost::probeFile(file.path(), probe);
            ASSERT_TRUE(probe.info.ok());
            ASSERT_TRUE(testing_xwd::replaceFile(file.path(), c.after, how));
            Bitmap probed;
            expectChanged(xwdhost::load(file.path(), probe.imageInfo, probed, {}, true));
            CopyingSink probedSink(rowBytes(probe.imageInfo));
            expectChanged(xwdhost::loadRows(file.path(), probe.imageInfo, probedSink, {}, true));
        }
    }
}

// The pixels of testing_xwd::colourFile(113, 157, red), through load() and loadRows().
void expectColourPixels(const std::string& path, const ImageInfo& inf, uint8_t red) {
    Bitmap bm;
    const Status loaded = xwdhost::load(path, inf, bm);
    ASSERT_TRUE(loaded.ok()) << xwdhost::describe(loaded);
    ASSERT_EQ(bm.width, 113);
    ASSERT_EQ(bm.height, 157);
    CopyingSink sink(rowBytes(inf));
    const Status streamed = xwdhost::loadRows(path, inf, sink);
    ASSERT_TRUE(streamed.ok()) << xwdhost::describe(streamed);
    ASSERT_EQ(sink.rows.size(), 157u);
    for (uint32_t y = 0; y < 157; ++y)
        for (uint32_t x = 0; x < 113; ++x) {
            const xwdhost::Rgb c = bm.pixel(int32_t(x), int32_t(y));
            const uint8_t* p = &sink.rows[y][size_t(x) * 4];
            const uint8_t want[3] = {red, uint8_t(7 * x), uint8_t(x + y)};
            ASSERT_EQ(c.r, want[0]) << x << "," << y;
            ASSERT_EQ(c.g, want[1]) << x << "," << y;
            ASSERT_EQ(c.b, want[2]) << x << "," << y;
            ASSERT_EQ(p[2], want[0]) << x << "," << y;
            ASSERT_EQ(p[1], want[1]) << x << "," << y;
            ASSERT_EQ(p[0], want[2]) << x << "," << y;
        }
}

TEST(HostChangedFile, AnUnchangedFileOrNewPixelsInTheSameLayoutLoad) {
    testing_xwd::TempFile file(testing_xwd::colourFile(113, 157, 9));
    ImageInfo inf{};
    ASSERT_TRUE(xwdhost::info(file.path(), inf).ok());
    {
        SCOPED_TRACE("unchanged");
        expectColourPixels(file.path(), inf, 9);
    }
    // Only the layout binds a load to the caller's info: other pixels are the file's now.
    for (const Swap how : {Swap::RenameOver, Swap::WriteInto}) {
        SCOPED_TRACE(how == Swap::RenameOver ? "renamed over" : "written into");
        const uint8_t red = how == Swap::RenameOver ? 200 : 77;
        ASSERT_TRUE(testing_xwd::replaceFile(file.path(), testing_xwd::colourFile(113, 157, red), how));
        expectColourPixels(file.path(), inf, red);
    }
}

}  // namespace
