// The PNG writer behind a load: rows handed over through a RowGate by a thread that fills the
// bitmap as a load does (size first, rows in order, an indexed bitmap's palette at the end).
// libpng's decode is the picture made by hand, in the colour type each kind must take, for
// RGB, palette and grey 32-bit rows and for indexed rows; a load that ends before its rows, or
// before the bitmap, fails the write with a read failure instead of hanging.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "xwdhost/png_writer.h"
#include "xwdhost/row_gate.h"

namespace {

using namespace hosttest;
using xwdhost::PngWriteOptions;
using xwdhost::RowGate;
using xwdhost::Status;

// Fills `target` from `source` as a load does, telling `gate`; stops after `rows` rows (all by
// default), and before the bitmap exists when `rows` is negative.
void load(const Bitmap& source, Bitmap& target, RowGate& gate, int32_t rows) {
    if (rows >= 0) {
        ASSERT_TRUE(target.allocate(source.width, source.height, source.bitsPerPixel).ok());
        gate.opened();
        for (int32_t y = 0; y < std::min(rows, source.height); ++y) {
            std::memcpy(target.row(y), source.row(y), size_t(source.stride));
            if (!source.indexed()) gate.rowsReady(y + 1);
            if (y % 32 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));  // the writer waits
        }
        if (rows >= source.height) {
            target.palette = source.palette;
            gate.rowsReady(source.height);
        }
    }
    gate.ended();
}

Status writeBehind(const Bitmap& source, int32_t rows, std::vector<uint8_t>& file, Bitmap& target) {
    RowGate gate;
    PngWriteOptions opt;
    opt.threads = 4;
    opt.rows = &gate;
    std::thread loader([&] { load(source, target, gate, rows); });
    const Status st = xwdhost::encodePng(target, file, opt);
    loader.join();
    return st;
}

// The PNG's RGB pixels and colour type as libpng reads them.
bool decode(const std::vector<uint8_t>& file, std::vector<uint8_t>& rgb, int& colourType) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
    colourType = file[25];  // IHDR, the first chunk
    return true;
}

Bitmap colourPicture(int32_t w, int32_t h, int colours, bool grey) {
    Bitmap bm;
    EXPECT_TRUE(bm.allocate(w, h, 32).ok());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = uint32_t(x * 3 + y * 5 + x * y) % uint32_t(colours);
            bm.setPixel(x, y, grey ? xwdhost::grey(uint8_t(v)) : Rgb{uint8_t(v), uint8_t(v * 7 + y), uint8_t(x ^ y)});
        }
    return bm;
}

TEST(HostPngRowGate, WriterBehindTheLoadGivesThePicture) {
    struct Case {
        const char* what;
        Bitmap picture;
        int colourType;  // PNG's: 0 grey, 2 RGB, 3 palette
    };
    const int32_t w = 1031, h = 613;  // several pieces, and the trial
    Case cases[] = {
        {"32-bit, many colours", colourPicture(w, h, 1 << 20, false), 2},
        {"32-bit, 200 colours", colourPicture(w, h, 1, false), 3},
        {"32-bit, grey", colourPicture(w, h, 256, true), 0},
        {"8-bit indexed", makeImage(Kind::Palette256, w, h), 3},
    };
    // 200 colours at full size.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) cases[1].picture.setPixel(x, y, Rgb{uint8_t((x + y) % 200), 9, 200});
    for (const Case& c : cases) {
        std::vector<uint8_t> file;
        Bitmap target;
        const Status st = writeBehind(c.picture, c.picture.height, file, target);
        ASSERT_TRUE(st.ok()) << c.what << ": " << xwdhost::describe(st);
        std::vector<uint8_t> rgb;
        int colourType = -1;
        ASSERT_TRUE(decode(file, rgb, colourType)) << c.what;
        EXPECT_EQ(colourType, c.colourType) << c.what;
        size_t wrong = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const Rgb want = c.picture.pixel(x, y);
                const uint8_t* got = rgb.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
                wrong += got[0] != want.r || got[1] != want.g || got[2] != want.b;
            }
        EXPECT_EQ(wrong, 0u) << c.what;
    }
}

TEST(HostPngRowGate, LoadEndingEarlyFailsTheWrite) {
    const Bitmap colour = colourPicture(1031, 613, 1 << 20, false);
    const Bitmap indexed = makeImage(Kind::Palette256, 1031, 613);
    for (int32_t rows : {-1, 0, 1, 300, 612}) {
        for (const Bitmap* picture : {&colour, &indexed}) {
            std::vector<uint8_t> file;
            Bitmap target;
            const Status st = writeBehind(*picture, rows, file, target);
            EXPECT_EQ(st.code, STATUS_READ_FAILED) << rows << " rows, " << picture->bitsPerPixel << " bits: "
                                                   << xwdhost::describe(st);
        }
    }
}

}  // namespace
