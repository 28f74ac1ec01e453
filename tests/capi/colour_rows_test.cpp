// The colour rows' conversions (consumers/capi/pixel_rows.cpp, vectorised) against a
// conversion of each pixel written here: files of several depths and byte orders, made byte by
// byte, decoded in every colour layout, at widths that leave every length of a vector's tail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xwd_builder.h"
#include "xwdimage/xwdimage.h"

namespace {

using testing_xwd::Bytes;

// How one file stores its pixels: bits a pixel, depth, byte order (0 LSBFirst, 1 MSBFirst)
// and the three masks.
struct Storage {
    const char* what;
    uint32_t bits, depth, byteOrder, red, green, blue;
};

const Storage kStorages[] = {
    {"32 bits, depth 24, LSBFirst", 32, 24, 0, 0xff0000, 0xff00, 0xff},
    {"32 bits, depth 24, MSBFirst", 32, 24, 1, 0xff0000, 0xff00, 0xff},
    {"32 bits, depth 32, LSBFirst", 32, 32, 0, 0xff0000, 0xff00, 0xff},
    {"32 bits, depth 24, LSBFirst, red in the low byte", 32, 24, 0, 0xff, 0xff00, 0xff0000},
    {"24 bits, LSBFirst", 24, 24, 0, 0xff0000, 0xff00, 0xff},
    {"24 bits, MSBFirst", 24, 24, 1, 0xff0000, 0xff00, 0xff},
    {"16 bits 5-6-5, LSBFirst", 16, 16, 0, 0xf800, 0x07e0, 0x001f},
    {"16 bits 5-6-5, MSBFirst", 16, 16, 1, 0xf800, 0x07e0, 0x001f},
};

// Pixel (x, y)'s stored value: every bit of the word varies, the unused ones too.
uint32_t valueAt(uint32_t x, uint32_t y, uint32_t bits) {
    uint32_t v = x * 2654435761u ^ (y + 1) * 2246822519u;
    v ^= v >> 13;
    v *= 3266489917u;
    v ^= v >> 16;
    return bits == 32 ? v : v & ((1u << bits) - 1);
}

// A field of `value` under `mask`, scaled to 8 bits with rounding.
uint8_t field(uint32_t value, uint32_t mask) {
    uint32_t shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const uint32_t max = mask >> shift, f = (value & mask) >> shift;
    return uint8_t((f * 510 + max) / (2 * max));
}

Bytes fileOf(const Storage& s, uint32_t width, uint32_t height) {
    testing_xwd::X11Fields f;
    f.pixmap_depth = s.depth;
    f.bits_per_pixel = s.bits;
    f.pixmap_width = f.window_width = width;
    f.pixmap_height = f.window_height = height;
    f.bytes_per_line = (width * s.bits / 8 + 3) / 4 * 4;  // rows padded to 32 bits
    f.byte_order = s.byteOrder;
    f.bitmap_unit = 32;
    f.bitmap_pad = 32;
    f.visual_class = 4;  // TrueColor
    f.red_mask = s.red;
    f.green_mask = s.green;
    f.blue_mask = s.blue;
    Bytes file = testing_xwd::x11Header(f);
    const uint32_t bytes = s.bits / 8;
    for (uint32_t y = 0; y < height; ++y) {
        const size_t start = file.size();
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = valueAt(x, y, s.bits);
            for (uint32_t i = 0; i < bytes; ++i) {
                const uint32_t shift = s.byteOrder == 0 ? 8 * i : 8 * (bytes - 1 - i);
                file.push_back(uint8_t(v >> shift));
            }
        }
        file.resize(start + f.bytes_per_line, 0x5c);  // padding the decoder must skip
    }
    return file;
}

// The layout's bytes of one colour, converted here a pixel at a time.
Bytes pixelOf(xwdimage_layout layout, uint8_t r, uint8_t g, uint8_t b) {
    switch (layout) {
        case XWDIMAGE_RGBA8: return {r, g, b, 255};
        case XWDIMAGE_BGRA8: return {b, g, r, 255};
        case XWDIMAGE_RGB8: return {r, g, b};
        default:  // GREY8: a grey stays its level, else the luma rounded
            return {r == g && g == b ? r
                                     : uint8_t((299u * r + 587u * g + 114u * b + 500u) / 1000u)};
    }
}

struct Closer {
    void operator()(xwdimage_image* i) const { xwdimage_close(i); }
};

TEST(ColourRows, EveryLayoutIsEachPixelConvertedOnItsOwn) {
    const xwdimage_layout layouts[] = {XWDIMAGE_RGBA8, XWDIMAGE_BGRA8, XWDIMAGE_RGB8,
                                       XWDIMAGE_GREY8};
    const char* layoutNames[] = {"RGBA8", "BGRA8", "RGB8", "GREY8"};
    // 113 x 157, and widths 1 to 70 that end a row at every point of a 32- or 64-byte vector.
    std::vector<std::pair<uint32_t, uint32_t>> sizes = {{113, 157}};
    for (uint32_t w = 1; w <= 70; ++w) sizes.push_back({w, 3});
    for (const Storage& s : kStorages) {
        SCOPED_TRACE(s.what);
        for (const auto& [width, height] : sizes) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
            const Bytes file = fileOf(s, width, height);
            xwdimage_image* raw = nullptr;
            const int opened = xwdimage_open_memory(file.data(), file.size(), &raw);
            std::unique_ptr<xwdimage_image, Closer> img(raw);
            ASSERT_EQ(opened, XWDIMAGE_OK) << xwdimage_message(raw, opened);
            for (size_t l = 0; l < 4; ++l) {
                SCOPED_TRACE(layoutNames[l]);
                const size_t bpp = pixelOf(layouts[l], 1, 2, 3).size();
                const size_t stride = width * bpp + 5;  // a gap after each row stays as it was
                Bytes got(stride * height, 0xa5);
                const int st =
                    xwdimage_decode_buffer(img.get(), layouts[l], got.data(), stride, got.size());
                ASSERT_EQ(st, XWDIMAGE_OK) << xwdimage_message(img.get(), st);
                Bytes want(stride * height, 0xa5);
                for (uint32_t y = 0; y < height; ++y)
                    for (uint32_t x = 0; x < width; ++x) {
                        const uint32_t v = valueAt(x, y, s.bits);
                        const Bytes p = pixelOf(layouts[l], field(v, s.red), field(v, s.green),
                                                field(v, s.blue));
                        std::copy(p.begin(), p.end(), want.begin() + y * stride + x * bpp);
                    }
                const auto differs = std::mismatch(got.begin(), got.end(), want.begin()).first;
                ASSERT_TRUE(differs == got.end())
                    << "first difference in row " << (differs - got.begin()) / stride << ", byte "
                    << (differs - got.begin()) % stride;
            }
        }
    }
}

}  // namespace
