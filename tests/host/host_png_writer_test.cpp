// The PNG writer: what libpng decodes from every file it writes is the source's pixels, in the
// colour type and depth chosen by hand for each picture, whatever the level, compressor, piece
// size and thread count; the bytes do not depend on the thread count.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "xwdhost/imageio.h"
#include "xwdhost/png_writer.h"

namespace {

using namespace hosttest;
using xwdhost::PngDeflater;
using xwdhost::PngWriteOptions;
using xwdhost::Status;

// libpng's decode of a PNG file as 8-bit RGB, and the colour type and depth of its header.
struct Decoded {
    bool ok = false;
    std::string error;
    int width = 0, height = 0, colourType = -1, bitDepth = -1;
    std::vector<uint8_t> rgb;
};

Decoded decode(const std::vector<uint8_t>& file) {
    Decoded d;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
        d.error = image.message;
        return d;
    }
    image.format = PNG_FORMAT_RGB;
    d.width = int(image.width);
    d.height = int(image.height);
    d.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr)) {
        d.error = image.message;
        png_image_free(&image);
        return d;
    }
    // IHDR is the first chunk: bit depth at byte 24, colour type at 25.
    d.bitDepth = file.size() > 25 ? file[24] : -1;
    d.colourType = file.size() > 25 ? file[25] : -1;
    d.ok = true;
    return d;
}

::testing::AssertionResult holdsPixels(const Decoded& d, const Bitmap& src) {
    if (!d.ok) return ::testing::AssertionFailure() << "libpng: " << d.error;
    if (d.width != src.width || d.height != src.height)
        return ::testing::AssertionFailure() << "size " << d.width << "x" << d.height;
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
            const Rgb want = src.pixel(x, y);
            const uint8_t* got = d.rgb.data() + (size_t(y) * size_t(src.width) + size_t(x)) * 3;
            if (got[0] != want.r || got[1] != want.g || got[2] != want.b)
                return ::testing::AssertionFailure()
                       << "pixel (" << x << "," << y << "): " << int(got[0]) << "," << int(got[1])
                       << "," << int(got[2]) << " instead of " << int(want.r) << "," << int(want.g)
                       << "," << int(want.b);
        }
    return ::testing::AssertionSuccess();
}

// The chunk types of a PNG file, in order.
std::vector<std::string> chunkTypes(const std::vector<uint8_t>& file) {
    std::vector<std::string> out;
    for (size_t i = 8; i + 12 <= file.size();) {
        const size_t len = size_t(file[i]) << 24 | size_t(file[i + 1]) << 16 | size_t(file[i + 2]) << 8 | file[i + 3];
        out.emplace_back(reinterpret_cast<const char*>(file.data() + i + 4), 4);
        i += 12 + len;
    }
    return out;
}

// The IDAT chunks' data joined: the zlib stream.
std::vector<uint8_t> idatData(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> out;
    for (size_t i = 8; i + 12 <= file.size();) {
        const size_t len = size_t(file[i]) << 24 | size_t(file[i + 1]) << 16 | size_t(file[i + 2]) << 8 | file[i + 3];
        if (std::memcmp(file.data() + i + 4, "IDAT", 4) == 0)
            out.insert(out.end(), file.begin() + long(i + 8), file.begin() + long(i + 8 + len));
        i += 12 + len;
    }
    return out;
}

// Every chunk's CRC against zlib's crc32 of its type and data, computed here in one go.
bool crcsHold(const std::vector<uint8_t>& file) {
    for (size_t i = 8; i + 12 <= file.size();) {
        const size_t len = size_t(file[i]) << 24 | size_t(file[i + 1]) << 16 | size_t(file[i + 2]) << 8 | file[i + 3];
        if (i + 12 + len > file.size()) return false;
        const uint32_t want = uint32_t(crc32(0L, file.data() + i + 4, uInt(len + 4)));
        const uint8_t* c = file.data() + i + 8 + len;
        const uint32_t got = uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3];
        if (want != got) return false;
        i += 12 + len;
    }
    return true;
}

// ---- pictures made by hand -----------------------------------------------------------------

// A value that looks random but is fixed, for pictures that compress badly.
uint32_t noise(int32_t x, int32_t y) {
    uint32_t v = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u;
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    return v ^ (v >> 12);
}

// Indexed bitmap of `bits` with `palette`; index of (x, y) from `pick` (taken modulo the room).
Bitmap indexed(int32_t w, int32_t h, int bits, std::vector<Rgb> palette,
               const std::function<uint32_t(int32_t, int32_t)>& pick, bool bottomUp = false) {
    Bitmap bm;
    EXPECT_TRUE(bm.allocate(w, h, bits, bottomUp).ok());
    bm.palette = std::move(palette);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) bm.setIndex(x, y, pick(x, y) % (1u << bits));
    return bm;
}

Bitmap colour(int32_t w, int32_t h, const std::function<Rgb(int32_t, int32_t)>& at,
              bool bottomUp = false) {
    Bitmap bm;
    EXPECT_TRUE(bm.allocate(w, h, 32, bottomUp).ok());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) bm.setPixel(x, y, at(x, y));
    return bm;
}

// A gradient's picture: `at` gives each pixel's place between `from` (0) and `to` (1).
Bitmap gradient(int32_t w, int32_t h, Rgb from, Rgb to, const std::function<double(int32_t, int32_t)>& at) {
    return colour(w, h, [&](int32_t x, int32_t y) {
        const double t = at(x, y);
        auto mix = [t](uint8_t a, uint8_t b) { return uint8_t(std::lround(a * (1 - t) + b * t)); };
        return Rgb{mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b)};
    });
}

// The file of `bm` written on 1, 3 and 16 threads, which must be the same bytes each time.
std::vector<uint8_t> writtenOnThreads(const Bitmap& bm, PngWriteOptions opt, const char* name) {
    std::vector<uint8_t> first;
    for (int threads : {1, 3, 16}) {
        opt.threads = threads;
        std::vector<uint8_t> file;
        EXPECT_TRUE(xwdhost::encodePng(bm, file, opt).ok()) << name << ", " << threads << " threads";
        if (threads == 1)
            first = std::move(file);
        else
            EXPECT_TRUE(file == first) << name << ": other bytes on " << threads << " threads";
    }
    return first;
}

std::vector<Rgb> greys(std::initializer_list<int> levels) {
    std::vector<Rgb> out;
    for (int v : levels) out.push_back(xwdhost::grey(uint8_t(v)));
    return out;
}

// `n` distinct colours, none grey.
Rgb distinct(uint32_t i) { return Rgb{uint8_t(i), uint8_t(i >> 8 | 0x40), uint8_t(i * 3 + 1)}; }

struct Picture {
    const char* name;
    int colourType, bitDepth;  // what the file must say
    std::function<Bitmap(int32_t, int32_t)> make;
    bool sizeFree = true;  // the expected type holds at every size (else: 113x157 only)
};

std::vector<Picture> pictures() {
    auto mix = [](int32_t x, int32_t y) { return uint32_t(x * 7 + y * 3) ^ noise(x / 5, y / 3); };
    return {
        {"BlackWhite1", 0, 1, [=](int32_t w, int32_t h) {
             return indexed(w, h, 1, {Rgb{0, 0, 0}, Rgb{255, 255, 255}}, mix, true); }},
        {"WhiteBlackReversedPalette", 0, 1, [=](int32_t w, int32_t h) {
             return indexed(w, h, 1, {Rgb{255, 255, 255}, Rgb{0, 0, 0}}, mix); }},
        {"GreyRampOf4In8Bits", 0, 2, [=](int32_t w, int32_t h) {
             return indexed(w, h, 8, greys({0, 85, 170, 255}), [=](int32_t x, int32_t y) { return mix(x, y) % 4; }); },
         false},
        {"GreyRampOf16In4Bits", 0, 4, [=](int32_t w, int32_t h) {
             return indexed(w, h, 4, greys({0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}),
                            [](int32_t x, int32_t y) { return uint32_t(x + y) % 16; }); },
         false},
        {"Grey256", 0, 8, [=](int32_t w, int32_t h) {
             std::vector<Rgb> p;
             for (int i = 0; i < 256; ++i) p.push_back(xwdhost::grey(uint8_t(255 - i)));
             return indexed(w, h, 8, p, [](int32_t x, int32_t y) { return uint32_t(x * x + y * 3) + noise(x, y) % 3; }); },
         false},
        {"ThreeGreysOffTheRamp", 3, 2, [=](int32_t w, int32_t h) {
             return indexed(w, h, 4, greys({0, 100, 200}), [=](int32_t x, int32_t y) { return mix(x, y) % 3; }); },
         false},
        {"TwoColours", 3, 1, [=](int32_t w, int32_t h) {
             return indexed(w, h, 8, {Rgb{255, 0, 0}, Rgb{0, 0, 255}}, [=](int32_t x, int32_t y) { return mix(x, y) % 2; }); },
         false},
        {"UnusedColoursIgnored", 0, 1, [=](int32_t w, int32_t h) {
             // only indices 3 and 9 (black, white) appear; the rest of the palette is colour
             std::vector<Rgb> p(16, Rgb{10, 200, 30});
             p[3] = Rgb{0, 0, 0};
             p[9] = Rgb{255, 255, 255};
             return indexed(w, h, 4, p, [=](int32_t x, int32_t y) { return mix(x, y) % 2 ? 3u : 9u; }); }},
        {"IndicesPastThePaletteAreBlack", 3, 2, [=](int32_t w, int32_t h) {
             return indexed(w, h, 4, {Rgb{9, 80, 200}, Rgb{250, 250, 0}},
                            [=](int32_t x, int32_t y) { return mix(x, y) % 16; }); },
         false},
        {"Palette16In8Bits", 3, 4, [=](int32_t w, int32_t h) {
             std::vector<Rgb> p;
             for (uint32_t i = 0; i < 16; ++i) p.push_back(distinct(i * 11));
             return indexed(w, h, 8, p, [=](int32_t x, int32_t y) { return mix(x, y) % 16; }); },
         false},
        {"Palette256", 3, 8, [=](int32_t w, int32_t h) {
             std::vector<Rgb> p;
             for (uint32_t i = 0; i < 256; ++i) p.push_back(distinct(i));
             return indexed(w, h, 8, p, [](int32_t x, int32_t y) { return noise(x, y); }); },
         false},
        {"Colour256Colours", 3, 8, [](int32_t w, int32_t h) {
             return colour(w, h, [](int32_t x, int32_t y) { return distinct(noise(x, y) % 256); }); },
         false},
        {"Colour257Colours", 2, 8, [](int32_t w, int32_t h) {
             return colour(w, h, [w](int32_t x, int32_t y) {
                 const uint32_t i = uint32_t(y * w + x);
                 return distinct(i < 257 ? i : noise(x, y) % 257); }); },
         false},
        {"ColourFewIsPalette", 3, 2, [](int32_t w, int32_t h) {
             const Rgb c[3] = {Rgb{200, 10, 10}, Rgb{10, 200, 10}, Rgb{1, 2, 3}};
             return colour(w, h, [&](int32_t x, int32_t y) { return c[(x / 4 + y) % 3]; }, true); },
         false},
        {"ColourGreysAreGrey", 0, 8, [](int32_t w, int32_t h) {
             return colour(w, h, [](int32_t x, int32_t y) { return xwdhost::grey(uint8_t(noise(x, y))); }); },
         false},
        {"ColourBlackWhiteIsOneBit", 0, 1, [](int32_t w, int32_t h) {
             return colour(w, h, [](int32_t x, int32_t y) { return xwdhost::grey(noise(x, y) & 1 ? 255 : 0); }); }},
        {"ColourPhotoLike", 2, 8, [](int32_t w, int32_t h) {
             return colour(w, h, [](int32_t x, int32_t y) {
                 const uint32_t n = noise(x, y);
                 return Rgb{uint8_t(x * 2 + (n & 7)), uint8_t(y * 3 + (n >> 8 & 15)), uint8_t((x ^ y) + (n >> 16 & 3))}; }, true); },
         false},
        {"ColourScreenLike", 2, 8, [](int32_t w, int32_t h) {
             // flat areas, a gradient bar and noisy "text" rows
             return colour(w, h, [](int32_t x, int32_t y) {
                 if (y % 20 < 8 && noise(x, y) % 3 == 0) return Rgb{0, 0, 0};
                 if (y % 40 > 30) return Rgb{uint8_t(x), uint8_t(255 - x), uint8_t(y)};
                 return Rgb{58, 110, 165}; }); },
         false},
    };
}

Bitmap picture(const char* name, int32_t w, int32_t h) {
    for (const Picture& p : pictures())
        if (std::strcmp(p.name, name) == 0) return p.make(w, h);
    ADD_FAILURE() << "no picture " << name;
    return Bitmap{};
}

struct Config {
    const char* name;
    int level;
    PngDeflater deflater;
    int rowsPerPiece;
};

std::vector<Config> configs() {
    std::vector<Config> out = {
        {"Default", PngWriteOptions::kDefaultLevel, PngDeflater::Default, 0},
        {"ZlibLevel6PiecesOf3", 6, PngDeflater::Zlib, 3},
        {"ZlibStored", 0, PngDeflater::Zlib, 2},
        {"Level1PiecesOf1", 1, PngDeflater::Default, 1},
        {"Level9PiecesOf7", 9, PngDeflater::Default, 7},
        {"PiecesOf1", PngWriteOptions::kDefaultLevel, PngDeflater::Default, 1},
        {"PiecesOf2", 4, PngDeflater::Default, 2},
        {"Stored", 0, PngDeflater::Default, 5},
    };
    return out;
}

struct Case {
    Picture picture;
    int32_t w, h;
    Config config;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.picture.name << " " << c.w << "x" << c.h << " " << c.config.name;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    const std::pair<int32_t, int32_t> sizes[] = {{113, 157}, {1, 1}, {2, 3}, {31, 1}, {1, 40}, {300, 37}};
    for (const Picture& p : pictures())
        for (auto [w, h] : sizes)
            for (const Config& c : configs()) {
                const bool main = w == 113;
                if (!main && c.rowsPerPiece != 1 && c.rowsPerPiece != 0) continue;
                Picture pic = p;
                if (!main && !p.sizeFree) pic.colourType = pic.bitDepth = -1;  // checked pixels only
                out.push_back({pic, w, h, c});
            }
    return out;
}

class HostPngWriter : public ::testing::TestWithParam<Case> {};

TEST_P(HostPngWriter, LibpngReadsTheSourcePixelsWhateverTheThreads) {
    const Case& c = GetParam();
    const Bitmap src = c.picture.make(c.w, c.h);
    PngWriteOptions opt;
    opt.level = c.config.level;
    opt.deflater = c.config.deflater;
    opt.rowsPerPiece = c.config.rowsPerPiece;
    opt.threads = 1;
    std::vector<uint8_t> one;
    ASSERT_TRUE(xwdhost::encodePng(src, one, opt).ok());
    const Decoded d = decode(one);
    ASSERT_TRUE(holdsPixels(d, src));
    if (c.picture.colourType >= 0) {
        EXPECT_EQ(d.colourType, c.picture.colourType);
        EXPECT_EQ(d.bitDepth, c.picture.bitDepth);
    }
    for (int threads : {2, 7, 16}) {
        opt.threads = threads;
        std::vector<uint8_t> many;
        ASSERT_TRUE(xwdhost::encodePng(src, many, opt).ok());
        EXPECT_TRUE(many == one) << threads << " threads give other bytes";
    }
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.picture.name) + "_" + std::to_string(info.param.w) + "x" +
           std::to_string(info.param.h) + "_" + info.param.config.name;
}

INSTANTIATE_TEST_SUITE_P(All, HostPngWriter, ::testing::ValuesIn(cases()), caseName);

// The two compressors and every level decode to the same pixels; higher levels are not larger
// on a picture that compresses.
TEST(HostPngWriterLevels, EveryLevelDecodes) {
    const Bitmap src = picture("ColourScreenLike", 300, 200);
    for (PngDeflater deflater : {PngDeflater::Libdeflate, PngDeflater::Zlib})
        for (int level = 0; level <= 9; ++level) {
            PngWriteOptions opt;
            opt.level = level;
            opt.deflater = deflater;
            std::vector<uint8_t> file;
            ASSERT_TRUE(xwdhost::encodePng(src, file, opt).ok());
            EXPECT_TRUE(holdsPixels(decode(file), src))
                << "level " << level << (deflater == PngDeflater::Zlib ? " zlib" : " libdeflate");
            if (level == 0) {
                EXPECT_GT(file.size(), size_t(300 * 200 * 3)) << "stored";
            }
            if (level == 9) {
                EXPECT_LT(file.size(), size_t(300 * 200 * 3 / 4));
            }
        }
}

// Levels 8 and 9 never give a larger file than 7, and decode to the same pixels: libdeflate's
// 8 and 9 parse in another way than its 7 and, on their own, lose to it on a vertical grey
// gradient (every row flat); pictures with and without that trait, both compressors.
TEST(HostPngWriterLevels, AboveSevenNeverLarger) {
    const struct {
        const char* name;
        Bitmap bitmap;
    } table[] = {
        {"vertical grey gradient",
         colour(2000, 480, [](int32_t, int32_t y) { return xwdhost::grey(uint8_t(y * 255 / 479)); })},
        {"vertical colour gradient",
         colour(1500, 400, [](int32_t, int32_t y) { return Rgb{uint8_t(y / 2), uint8_t(255 - y / 2), 90}; })},
        {"diagonal gradient",
         colour(701, 331, [](int32_t x, int32_t y) { return Rgb{uint8_t((x + y) / 4), uint8_t(x / 3), uint8_t(y * 3 / 4)}; })},
        {"photo-like", picture("ColourPhotoLike", 640, 360)},
        {"screen-like", picture("ColourScreenLike", 640, 360)},
    };
    for (const auto& row : table)
        for (PngDeflater deflater : {PngDeflater::Libdeflate, PngDeflater::Zlib}) {
            const char* by = deflater == PngDeflater::Zlib ? " zlib" : " libdeflate";
            PngWriteOptions opt;
            opt.deflater = deflater;
            opt.level = 7;
            std::vector<uint8_t> seven;
            ASSERT_TRUE(xwdhost::encodePng(row.bitmap, seven, opt).ok());
            for (int level : {8, 9}) {
                opt.level = level;
                std::vector<uint8_t> file;
                ASSERT_TRUE(xwdhost::encodePng(row.bitmap, file, opt).ok());
                EXPECT_LE(file.size(), seven.size()) << row.name << by << " level " << level;
                EXPECT_TRUE(holdsPixels(decode(file), row.bitmap)) << row.name << by << " level " << level;
            }
        }
}

// A picture big enough for the automatic pieces to be many, through the default options.
TEST(HostPngWriterLarge, AutomaticPiecesJoin) {
    const Bitmap src = picture("ColourPhotoLike", 1031, 613);  // prime height
    std::vector<uint8_t> one, all;
    PngWriteOptions opt;
    opt.threads = 1;
    ASSERT_TRUE(xwdhost::encodePng(src, one, opt).ok());
    opt.threads = 0;
    ASSERT_TRUE(xwdhost::encodePng(src, all, opt).ok());
    EXPECT_TRUE(one == all);
    EXPECT_TRUE(holdsPixels(decode(one), src));
    // the pieces join in one IDAT chunk: every continued piece ends with an empty stored
    // block (LEN 0, NLEN 0xFFFF), so the join was exercised
    EXPECT_EQ(chunkTypes(one), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    size_t joins = 0;
    static const uint8_t emptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};
    for (size_t i = 0; i + 4 <= one.size(); ++i) joins += std::memcmp(one.data() + i, emptyStored, 4) == 0;
    EXPECT_GT(joins, 3u);
}

// IDAT chunks of at most a given size hold whole pieces (one piece alone where it is larger);
// libpng and pngcheck's rules (each CRC, the stream across chunks) hold at every limit, and the
// chunks' contents joined are the same zlib stream.
TEST(HostPngWriterLarge, IdatChunksOfWholePieces) {
    const Bitmap src = picture("ColourScreenLike", 257, 301);
    PngWriteOptions opt;
    opt.rowsPerPiece = 9;
    std::vector<uint8_t> whole;
    ASSERT_TRUE(xwdhost::encodePng(src, whole, opt).ok());
    ASSERT_EQ(chunkTypes(whole).size(), 3u);
    const size_t stream = idatData(whole).size();
    for (size_t limit : {size_t(1), size_t(100), stream / 5, stream / 2, stream - 5}) {
        opt.idatLimit = limit;
        std::vector<uint8_t> file;
        ASSERT_TRUE(xwdhost::encodePng(src, file, opt).ok());
        EXPECT_TRUE(holdsPixels(decode(file), src)) << "limit " << limit;
        EXPECT_EQ(idatData(file), idatData(whole)) << "limit " << limit;
        const std::vector<std::string> types = chunkTypes(file);
        EXPECT_GT(types.size(), 3u) << "limit " << limit;
        EXPECT_TRUE(crcsHold(file)) << "limit " << limit;
    }
}

// The filter byte of each row, from the zlib stream inflated here; empty when it does not
// inflate to `rowBytes` + 1 bytes a row.
std::vector<uint8_t> rowFilters(const std::vector<uint8_t>& file, size_t rowBytes, int32_t height) {
    const std::vector<uint8_t> stream = idatData(file);
    std::vector<uint8_t> raw((rowBytes + 1) * size_t(height));
    uLongf size = uLongf(raw.size());
    if (uncompress(raw.data(), &size, stream.data(), uLong(stream.size())) != Z_OK || size != raw.size()) return {};
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < height; ++y) out.push_back(raw[size_t(y) * (rowBytes + 1)]);
    return out;
}

// libpng's own file of `src` as 8-bit RGB, with its default filters (all five, adaptive).
std::vector<uint8_t> libpngFile(const Bitmap& src) {
    std::vector<uint8_t> rgb;
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
            const Rgb p = src.pixel(x, y);
            rgb.insert(rgb.end(), {p.r, p.g, p.b});
        }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(src.width);
    image.height = png_uint_32(src.height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    std::vector<uint8_t> out;
    if (png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
        out.resize(size);
        if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr)) out.clear();
        out.resize(size);
    }
    return out;
}

// RGB rows are filtered adaptively unless sample pieces deflate smaller unfiltered: a gradient
// at an angle (each row close to the one above shifted) is far smaller unfiltered, and is
// written so, smaller than libpng's adaptive file; photo-like and smooth noisy pictures keep
// their filters. The choice never depends on the threads: with more threads than the trial's
// jobs some pieces are taken before the trial ends and made again.
TEST(HostPngWriterFilters, UnfilteredWhereSmaller) {
    auto angled = [](int32_t w, int32_t h) {
        const double c = 0.8660254037844387, s = 0.5;  // 30 degrees
        return gradient(w, h, Rgb{255, 215, 0}, Rgb{128, 0, 128},
                        [=](int32_t x, int32_t y) { return (x * c + y * s) / (w * c + h * s); });
    };
    const struct {
        const char* name;
        Bitmap bitmap;
        bool unfiltered;
    } table[] = {
        {"gradient at 30 degrees", angled(1000, 600), true},
        {"gradient at 30 degrees, prime size", angled(1009, 613), true},
        {"photo-like", picture("ColourPhotoLike", 1031, 613), false},
        {"smooth with noise",
         colour(997, 601, [](int32_t x, int32_t y) {
             return Rgb{uint8_t(x / 4 + (noise(x, y) & 3)), uint8_t(y / 3), uint8_t((x + y) / 7)};
         }),
         false},
    };
    for (const auto& row : table) {
        PngWriteOptions opt;
        const std::vector<uint8_t> file = writtenOnThreads(row.bitmap, opt, row.name);
        ASSERT_FALSE(file.empty()) << row.name;
        const Decoded d = decode(file);
        EXPECT_TRUE(holdsPixels(d, row.bitmap)) << row.name;
        ASSERT_EQ(d.colourType, 2) << row.name;
        const std::vector<uint8_t> filters = rowFilters(file, size_t(row.bitmap.width) * 3, row.bitmap.height);
        ASSERT_EQ(filters.size(), size_t(row.bitmap.height)) << row.name;
        const size_t filtered = size_t(std::count_if(filters.begin(), filters.end(), [](uint8_t f) { return f != 0; }));
        const std::vector<uint8_t> theirs = libpngFile(row.bitmap);
        ASSERT_FALSE(theirs.empty());
        if (row.unfiltered) {
            EXPECT_EQ(filtered, 0u) << row.name;
            EXPECT_LT(double(file.size()), 0.8 * double(theirs.size())) << row.name << ": libpng " << theirs.size();
        } else {
            EXPECT_GT(filtered, filters.size() / 2) << row.name;
        }
    }
}

// libpng's file of `src` as 8-bit RGB at zlib level `level`, with its default filters (all
// five, adaptive) and strategy: what ImageMagick writes at its default.
std::vector<uint8_t> libpngFileAtLevel(const Bitmap& src, int level) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return out;
    }
    std::vector<uint8_t> row(size_t(src.width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        out.clear();
        return out;
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t size) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + size);
        },
        nullptr);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, png_uint_32(src.width), png_uint_32(src.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < src.height; ++y) {
        for (int32_t x = 0; x < src.width; ++x) {
            const Rgb p = src.pixel(x, y);
            row[size_t(x) * 3] = p.r;
            row[size_t(x) * 3 + 1] = p.g;
            row[size_t(x) * 3 + 2] = p.b;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// At the default level, a picture whose sample pieces deflate very small (a radial gradient:
// its rows repeat far back, where libdeflate's lazy search finds little) goes through zlib when
// zlib's samples are smaller: the file is within 1 % of libpng's at the same level (libdeflate
// alone: 8.4 % larger, unfiltered or not), whatever the threads. A photo-like picture deflates
// far less and keeps libdeflate: the same bytes as with libdeflate asked for.
TEST(HostPngWriterCompressors, ZlibWhereItsSamplesAreSmaller) {
    auto radial = [](int32_t w, int32_t h) {
        const double cx = w / 2.0, cy = h / 2.0, r = std::hypot(cx, cy);
        return gradient(w, h, Rgb{255, 255, 255}, Rgb{0, 100, 0},
                        [=](int32_t x, int32_t y) { return std::hypot(x - cx, y - cy) / r; });
    };
    const struct {
        const char* name;
        Bitmap bitmap;
        bool zlib;
    } table[] = {
        {"radial gradient", radial(1000, 600), true},
        {"photo-like", picture("ColourPhotoLike", 1031, 613), false},
    };
    for (const auto& row : table) {
        PngWriteOptions opt;
        const std::vector<uint8_t> file = writtenOnThreads(row.bitmap, opt, row.name);
        ASSERT_FALSE(file.empty()) << row.name;
        EXPECT_TRUE(holdsPixels(decode(file), row.bitmap)) << row.name;
        if (row.zlib) {
            const std::vector<uint8_t> theirs = libpngFileAtLevel(row.bitmap, PngWriteOptions::kDefaultLevel);
            ASSERT_FALSE(theirs.empty());
            EXPECT_LE(double(file.size()), 1.01 * double(theirs.size())) << row.name << ": libpng " << theirs.size();
        } else if (xwdhost::pngHasLibdeflate()) {
            opt.deflater = PngDeflater::Libdeflate;
            std::vector<uint8_t> libdeflate;
            ASSERT_TRUE(xwdhost::encodePng(row.bitmap, libdeflate, opt).ok()) << row.name;
            EXPECT_TRUE(libdeflate == file) << row.name << ": " << file.size() << " bytes, libdeflate " << libdeflate.size();
        }
    }
}

TEST(HostPngWriterFile, WritesTheBytesOfEncodePng) {
    TempDir dir;
    const Bitmap src = picture("ColourPhotoLike", 400, 300);
    std::vector<uint8_t> bytes, file;
    ASSERT_TRUE(xwdhost::encodePng(src, bytes, PngWriteOptions{}).ok());
    ASSERT_TRUE(xwdhost::writePngFile(src, dir.file("a.png"), PngWriteOptions{}).ok());
    ASSERT_TRUE(xwdhost::readFile(dir.file("a.png"), file).ok());
    EXPECT_TRUE(file == bytes);
    // the old entry point writes the same file
    std::vector<uint8_t> plain;
    ASSERT_TRUE(xwdhost::encodePng(src, plain).ok());
    EXPECT_TRUE(plain == bytes);
}

TEST(HostPngWriterFile, FailuresInWords) {
    TempDir dir;
    const Bitmap src = picture("BlackWhite1", 5, 5);
    const Status missing = xwdhost::writePngFile(src, dir.file("no/such/a.png"), PngWriteOptions{});
    EXPECT_EQ(missing.code, STATUS_CREATE_FAILED);
    EXPECT_NE(missing.detail.find("cannot create file: No such file or directory"), std::string::npos)
        << missing.detail;
    Bitmap empty;
    std::vector<uint8_t> out;
    EXPECT_FALSE(xwdhost::encodePng(empty, out, PngWriteOptions{}).ok());
    const Status full = xwdhost::writePngFile(src, "/dev/full", PngWriteOptions{});
    EXPECT_EQ(full.code, STATUS_WRITE_FAILED) << full.detail;
}

TEST(HostPngWriterBuild, HasLibdeflate) {
    // The fast compressor is part of every Linux build; without it the writer is slower.
    EXPECT_TRUE(xwdhost::pngHasLibdeflate());
}

}  // namespace
