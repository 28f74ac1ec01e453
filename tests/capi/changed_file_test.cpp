// A file that changes between xwdimage_open_file and xwdimage_decode: the decode reads rows by
// the layout of its own load and refuses one that is not the opening's, whatever replaced the
// file (a rename over the path, or new bytes written into it). Run under ASan, where reading
// rows by the opening's layout showed as a heap-buffer-overflow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "xwd_builder.h"
#include "xwdimage/xwdimage.h"

namespace {

using testing_xwd::Bytes;

Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// X11 ZPixmap, 1 or 8 bits a pixel (PseudoColor) with a colour map of `colours`; every byte of
// image data is `fill`.
Bytes indexedFile(uint32_t width, uint32_t height, uint32_t depth,
                  const std::vector<testing_xwd::Rgb>& colours, uint8_t fill) {
    testing_xwd::X11Fields f;
    f.pixmap_depth = f.bits_per_pixel = depth;
    f.pixmap_width = f.window_width = width;
    f.pixmap_height = f.window_height = height;
    f.bytes_per_line = (width * depth + 7) / 8;
    f.ncolors = f.colormap_entries = uint32_t(colours.size());
    Bytes file = join(testing_xwd::x11Header(f), testing_xwd::x11ColourMap(colours));
    file.resize(file.size() + size_t(f.bytes_per_line) * height, fill);
    return file;
}

const std::vector<testing_xwd::Rgb> kBlackWhite = {{0, 0, 0}, {0xffff, 0xffff, 0xffff}};
const std::vector<testing_xwd::Rgb> kRedBlue = {{0xffff, 0, 0}, {0, 0, 0xffff}};

using testing_xwd::Swap;

struct Case {
    const char* what;
    Bytes before, after;
    int status;
    const char* words;
};

TEST(ChangedFile, DecodeRefusesALayoutOrPaletteOtherThanTheOpenings) {
    const Case cases[] = {
        {"24-bit 1048576x2 replaced by 1-bit 8x2", testing_xwd::colourFile(1048576, 2, 9),
         indexedFile(8, 2, 1, kBlackWhite, 0x5a), XWDIMAGE_E_CHANGED, "the file changed since it was opened"},
        {"1-bit 8x2 replaced by 24-bit 1048576x2", indexedFile(8, 2, 1, kBlackWhite, 0x5a),
         testing_xwd::colourFile(1048576, 2, 9), XWDIMAGE_E_CHANGED, "the file changed since it was opened"},
        {"24-bit 113x157 replaced by 24-bit 157x113", testing_xwd::colourFile(113, 157, 9), testing_xwd::colourFile(157, 113, 9),
         XWDIMAGE_E_CHANGED, "the file changed since it was opened"},
        {"8-bit replaced by 8-bit of other colours", indexedFile(13, 5, 8, kBlackWhite, 1),
         indexedFile(13, 5, 8, kRedBlue, 1), XWDIMAGE_E_CHANGED, "the file changed since it was opened"},
        {"replaced by no XWD file", testing_xwd::colourFile(113, 157, 9), Bytes(5000, 'a'), XWDIMAGE_E_CHANGED,
         "the file changed since it was opened"},
        {"cut short", testing_xwd::colourFile(113, 157, 9), testing_xwd::colourFile(113, 157, 9), XWDIMAGE_E_TRUNCATED, "ends early"},
    };
    for (const Swap how : {Swap::RenameOver, Swap::WriteInto}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (how == Swap::RenameOver ? ", renamed over" : ", written into"));
            testing_xwd::TempFile file(c.before);
            xwdimage_image* img = nullptr;
            ASSERT_EQ(xwdimage_open_file(file.c_str(), &img), XWDIMAGE_OK) << xwdimage_message(img, -1);
            xwdimage_info info{};
            ASSERT_EQ(xwdimage_get_info(img, &info), XWDIMAGE_OK);
            Bytes after = c.after;
            if (std::string(c.what) == "cut short") after.resize(after.size() - 1000);
            ASSERT_TRUE(testing_xwd::replaceFile(file.path(), after, how));
            // Exactly the rows the opening announced: any write past them is an overflow.
            const size_t stride = size_t(info.width) * 3;
            std::vector<uint8_t> pixels(stride * size_t(info.height));
            const int st = xwdimage_decode(img, XWDIMAGE_RGB8, pixels.data(), stride);
            EXPECT_EQ(st, c.status);
            const std::string message = xwdimage_message(img, st);
            EXPECT_NE(message.find(c.words), std::string::npos) << message;
            EXPECT_NE(message.find(file.path()), std::string::npos) << message;
            xwdimage_close(img);
        }
    }
}

TEST(ChangedFile, NewPixelsInTheSameLayoutAreDecoded) {
    // Only the layout and palette bind a decode to its opening: other pixels are the file's now.
    for (const Swap how : {Swap::RenameOver, Swap::WriteInto}) {
        SCOPED_TRACE(how == Swap::RenameOver ? "renamed over" : "written into");
        testing_xwd::TempFile file(testing_xwd::colourFile(113, 157, 9));
        xwdimage_image* img = nullptr;
        ASSERT_EQ(xwdimage_open_file(file.c_str(), &img), XWDIMAGE_OK);
        ASSERT_TRUE(testing_xwd::replaceFile(file.path(), testing_xwd::colourFile(113, 157, 200), how));
        std::vector<uint8_t> pixels(113 * 3 * 157);
        ASSERT_EQ(xwdimage_decode(img, XWDIMAGE_RGB8, pixels.data(), 113 * 3), XWDIMAGE_OK)
            << xwdimage_message(img, -1);
        for (uint32_t y = 0; y < 157; y += 39)
            for (uint32_t x = 0; x < 113; x += 17) {
                const uint8_t* p = &pixels[(size_t(y) * 113 + x) * 3];
                EXPECT_EQ(p[0], 200) << x << "," << y;
                EXPECT_EQ(p[1], uint8_t(7 * x)) << x << "," << y;
                EXPECT_EQ(p[2], uint8_t(x + y)) << x << "," << y;
            }
        xwdimage_close(img);
    }
}

TEST(ChangedFile, AFileRemovedAfterOpeningCannotBeDecoded) {
    testing_xwd::TempFile file(testing_xwd::colourFile(13, 5, 9));
    xwdimage_image* img = nullptr;
    ASSERT_EQ(xwdimage_open_file(file.c_str(), &img), XWDIMAGE_OK);
    ASSERT_EQ(unlink(file.c_str()), 0);
    std::vector<uint8_t> pixels(13 * 3 * 5);
    const int st = xwdimage_decode(img, XWDIMAGE_RGB8, pixels.data(), 13 * 3);
    EXPECT_EQ(st, XWDIMAGE_E_OPEN);
    EXPECT_NE(std::string(xwdimage_message(img, st)).find("No such file"), std::string::npos)
        << xwdimage_message(img, st);
    xwdimage_close(img);
}

}  // namespace
