// Small images for the host tests, and comparisons.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "xwdhost/bitmap.h"

namespace hosttest {

using xwdhost::Bitmap;
using xwdhost::Rgb;

// Builds small test pictures from a formula over x and y, compares two bitmaps, and gives a test
// its own temporary folder. The kind passed to makeImage sets both the bit depth and the palette,
// and the pixel loop then writes palette indexes for the indexed kinds or RGB values for Colour.
// samePixels reads through pixel(), so it compares colours, not indexes or storage.
enum class Kind { BlackWhite, Grey, Palette16, Palette256, Colour };

inline const char* kindName(Kind k) {
    // In the order of Kind, whose value is the index: a new kind needs its name at the same place
    // here.
    static const char* names[] = {"BlackWhite", "Grey", "Palette16", "Palette256", "Colour"};
    return names[int(k)];
}

// A deterministic picture of the kind: colours vary with x and y so rows and columns differ.
inline Bitmap makeImage(Kind kind, int32_t w, int32_t h, bool bottomUp = false) {
    Bitmap bm;
    // Grey and Palette256 both take 8 bits and differ only in the palette filled in below.
    const int bits = kind == Kind::BlackWhite ? 1 : kind == Kind::Palette16 ? 4
                   : kind == Kind::Colour ? 32 : 8;
    EXPECT_TRUE(bm.allocate(w, h, bits, bottomUp).ok());
    if (kind == Kind::BlackWhite) bm.palette = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};
    if (kind == Kind::Grey)
        for (int i = 0; i < 256; ++i) bm.palette.push_back(xwdhost::grey(uint8_t(i)));
    if (kind == Kind::Palette16)
        for (int i = 0; i < 16; ++i) bm.palette.push_back(Rgb{uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * 5 + 3)});
    if (kind == Kind::Palette256)
        for (int i = 0; i < 256; ++i) bm.palette.push_back(Rgb{uint8_t(i), uint8_t(i * 7), uint8_t(255 - i)});
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // At x=2, y=1 this is 6+5+2 = 13: index 13 in Palette16, index 1 in BlackWhite, and
            // blue 13*13 = 169 in Colour. The modulo keeps an index inside its palette.
            const uint32_t v = uint32_t(x * 3 + y * 5 + x * y);
            if (kind == Kind::Colour)
                bm.setPixel(x, y, Rgb{uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t(v * 13)});
            else
                bm.setIndex(x, y, v % (uint32_t(1) << bits));
        }
    return bm;
}

// Colour by colour comparison; reports the first difference beyond `tolerance`.
inline ::testing::AssertionResult samePixels(const Bitmap& a, const Bitmap& b, int tolerance = 0) {
    // Checked first, so that the loop below asks both bitmaps for the same coordinates.
    if (a.width != b.width || a.height != b.height)
        return ::testing::AssertionFailure() << "size " << a.width << "x" << a.height << " vs "
                                             << b.width << "x" << b.height;
    for (int32_t y = 0; y < a.height; ++y)
        for (int32_t x = 0; x < a.width; ++x) {
            const Rgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(p.r - q.r) > tolerance || std::abs(p.g - q.g) > tolerance ||
                std::abs(p.b - q.b) > tolerance)
                return ::testing::AssertionFailure()
                       << "pixel (" << x << "," << y << "): " << int(p.r) << "," << int(p.g) << ","
                       << int(p.b) << " vs " << int(q.r) << "," << int(q.g) << "," << int(q.b);
        }
    return ::testing::AssertionSuccess();
}

// A fresh folder for one test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "xwdhost-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so pattern must be a writable
        // buffer; on failure the path stays empty.
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
        EXPECT_FALSE(path_.empty());
    }
    ~TempDir() {
        std::error_code ec;
        // The overload with an error code reports failure through ec, so the destructor does not
        // throw.
        std::filesystem::remove_all(path_, ec);
    }
    // Only joins the names; nothing is created.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace hosttest
