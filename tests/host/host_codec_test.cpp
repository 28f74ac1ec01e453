// PNG and Netpbm readers and writers: round trips, every decoded layout, malformed input.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "fixtures.h"
#include "xwdhost/imageio.h"

namespace {

using namespace hosttest;
using xwdhost::FileType;
using xwdhost::Status;

// A literal that may hold NUL bytes.
template <size_t N>
std::string bin(const char (&s)[N]) { return std::string(s, N - 1); }

// Takes the length from the string, so NUL bytes inside it are copied too.
std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// ---- round trips --------------------------------------------------------------------------

struct RoundTrip {
    // The size also picks the row order: the test stores pictures 7 wide bottom-up.
    int32_t w, h;
    Kind kind;
    FileType type;
    std::string header;  // what the encoded file starts with (PNG: its colour type byte)
};

// Pnm, Pam and PNG go by what the pixels hold (a 1x1 picture of any kind may be black); PNG is
// grey, palette up to 256 colours, RGB beyond.
std::string magicFor(const Bitmap& bm, FileType type, xwdhost::Content content) {
    // The content decides, not the kind the picture was made as, because a tiny picture can hold
    // less than its kind allows.
    const bool bw = content == xwdhost::Content::BlackWhite, grey = content == xwdhost::Content::Grey;
    switch (type) {
    case FileType::Png:
        // PNG's own colour type numbers: 0 grey, 3 palette, 2 RGB. A 7x3 Colour picture has 21
        // pixels, so at most 21 colours, and is expected as 3; the 113x157 one has well over 256
        // and is expected as 2.
        return std::string(1, char(bw || grey ? 0 : xwdhost::countColours(bm, 256) <= 256 ? 3 : 2));
    case FileType::Pbm: return "P4";
    case FileType::Pgm: return "P5";
    case FileType::Ppm: return "P6";
    case FileType::Pnm: return bw ? "P4" : grey ? "P5" : "P6";
    // Pam is the type that gets here from roundTrips(); it is told by its tuple type, not by its
    // two-byte magic.
    default: return bw ? "BLACKANDWHITE" : grey ? "GRAYSCALE" : "RGB";
    }
}

// Crosses sizes, kinds and types, leaving out pairs the format cannot hold. Each size gives 23
// cases: five kinds for each of Png, Ppm, Pnm and Pam, one for Pbm and two for Pgm.
std::vector<RoundTrip> roundTrips() {
    std::vector<RoundTrip> out;
    // One pixel is the smallest picture; 7 and 113 are no multiples of 8, so 1-bit rows end inside
    // a byte; 113x157 has room for more than 256 colours.
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {7, 3}, {113, 157}};
    const Kind kinds[] = {Kind::BlackWhite, Kind::Grey, Kind::Palette16, Kind::Palette256, Kind::Colour};
    const FileType types[] = {FileType::Png, FileType::Pbm, FileType::Pgm, FileType::Ppm,
                              FileType::Pnm, FileType::Pam};
    for (auto [w, h] : sizes)
        for (Kind k : kinds)
            for (FileType t : types) {
                // Only the types that hold the picture: PBM black and white, PGM grey.
                if (t == FileType::Pbm && k != Kind::BlackWhite) continue;
                // Black and white is a case of grey, so PGM takes both kinds.
                if (t == FileType::Pgm && k != Kind::BlackWhite && k != Kind::Grey) continue;
                out.push_back({w, h, k, t, magicFor(makeImage(k, w, h), t, xwdhost::classify(makeImage(k, w, h)))});
            }
    return out;
}

class HostCodecRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Encodes, checks what the file announces, then decodes and compares with no tolerance. The header
// check matters because a picture stored as the wrong type, such as grey as RGB, would still give
// back equal pixels.
TEST_P(HostCodecRoundTrip, DecodesWhatItEncoded) {
    const RoundTrip& c = GetParam();
    // Only the 7x3 cases are bottom-up, so a row order mix-up in an encoder shows there as flipped
    // rows.
    const Bitmap src = makeImage(c.kind, c.w, c.h, /*bottomUp=*/c.w == 7);
    std::vector<uint8_t> file;
    ASSERT_TRUE((c.type == FileType::Png ? xwdhost::encodePng(src, file)
                                         : xwdhost::encodeNetpbm(src, c.type, file)).ok());
    const std::string text(file.begin(), file.end());
    if (c.type == FileType::Png) {
        // The colour type is byte 25: 8 of signature, 4 of chunk length, 4 of chunk type, 4 of
        // width, 4 of height and 1 of bit depth come before it. The assertion keeps the index
        // inside the file.
        ASSERT_GT(file.size(), 25u);
        EXPECT_EQ(file[25], uint8_t(c.header[0])) << "PNG colour type";
    } else if (c.type == FileType::Pam) {
        // The newline is part of the search, so RGB does not match a longer name such as
        // RGB_ALPHA.
        EXPECT_NE(text.find("TUPLTYPE " + c.header + "\n"), std::string::npos) << text.substr(0, 60);
    } else {
        EXPECT_EQ(text.substr(0, 2), c.header);
    }
    // For Netpbm this asks that the whole file be recognised as the same type as its first two
    // bytes alone; the magic itself was checked above.
    EXPECT_EQ(xwdhost::sniff(file.data(), file.size()),
              c.type == FileType::Png ? FileType::Png : xwdhost::sniff(file.data(), 2));
    Bitmap back;
    const Status st = c.type == FileType::Png ? xwdhost::decodePng(file.data(), file.size(), back)
                                              : xwdhost::decodeNetpbm(file.data(), file.size(), back);
    ASSERT_TRUE(st.ok()) << xwdhost::describe(st);
    EXPECT_TRUE(samePixels(src, back));
}

// Builds names such as Png_Grey_7x3. Test names must be unique within the suite, which type, kind
// and size together ensure. The table follows the values of FileType, so its order must change
// with that enum.
std::string roundTripName(const ::testing::TestParamInfo<RoundTrip>& info) {
    static const char* types[] = {"Unknown", "Xwd", "Png", "Pbm", "Pgm", "Ppm", "Pnm", "Pam"};
    const RoundTrip& c = info.param;
    return std::string(types[int(c.type)]) + "_" + kindName(c.kind) + "_" + std::to_string(c.w) +
           "x" + std::to_string(c.h);
}

INSTANTIATE_TEST_SUITE_P(All, HostCodecRoundTrip, ::testing::ValuesIn(roundTrips()), roundTripName);
// GoogleTest finds this by argument lookup and prints the case's name in place of its raw bytes.
// The index 0 is a filler that roundTripName does not read.
void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << roundTripName(::testing::TestParamInfo<RoundTrip>(c, 0));
}

// ---- Netpbm inputs written by hand ----------------------------------------------------------

struct Decoded {
    const char* name;
    // Held as a string with its own length, since raw samples may be NUL.
    std::string file;
    int32_t w, h;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, rows top to bottom
};

// The expected values show the scaling to 8 bits. Maxval 15 turns 7 into 7*255/15 = 119, or 0x77;
// maxval 1000 turns 500 into 127.5, expected as 0x80, so halves round up. In PBM a 1 is black,
// while in a PAM BLACKANDWHITE tuple a 1 is white. Alpha is dropped, not blended: grey 0x40 with
// alpha 0 stays 0x404040. Literals with a NUL go through bin(), because a plain conversion to
// std::string would stop at it.
const Decoded netpbmCases[] = {
    {"PlainPbmComments", "P1\n# comment\n3 2\n0 1 0\n1 0 1\n", 3, 2,
     {0xffffff, 0, 0xffffff, 0, 0xffffff, 0}},
    {"PlainPbmNoSpaces", "P1 3 1 010", 3, 1, {0xffffff, 0, 0xffffff}},
    {"PlainPgmMaxval15", "P2 3 1 15 0 15 7", 3, 1, {0, 0xffffff, 0x777777}},
    {"PlainPpm16Bit", "P3 1 1 65535 65535 32768 0", 1, 1, {0xff8000}},
    {"RawPbmPaddedRow", bin("P4 9 1\n\x80\x80"), 9, 1,
     {0, 0xffffff, 0xffffff, 0xffffff, 0xffffff, 0xffffff, 0xffffff, 0xffffff, 0}},
    {"RawPgm16Bit", bin("P5 2 1 65535\n\x01\x00\xff\xff"), 2, 1, {0x010101, 0xffffff}},
    {"RawPpm", "P6 1 1 255\n\x0a\x14\x1e", 1, 1, {0x0a141e}},
    {"RawPpmMaxval1000", bin("P6 1 1 1000\n\x03\xe8\x01\xf4\x00\x00"), 1, 1, {0xff8000}},
    {"PamBlackAndWhite", bin("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01\x00"), 2, 1,
     {0xffffff, 0}},
    {"PamGreyAlpha", bin("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\n# c\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\x40\x00"), 1, 1,
     {0x404040}},
    {"PamRgbAlpha16Bit", bin("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n\xff\xff\x00\x00\x80\x00\x12\x34"), 1, 1,
     {0xff0080}},
    {"PamNoTupltype", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n\x01\x02\x03", 1, 1, {0x010203}},
};

void PrintTo(const Decoded& c, std::ostream* os) { *os << c.name; }

class HostNetpbmDecode : public ::testing::TestWithParam<Decoded> {};

// The size is asserted before the pixels, because the loop takes its coordinates from the expected
// width and height.
TEST_P(HostNetpbmDecode, GivesThePixels) {
    const Decoded& c = GetParam();
    Bitmap bm;
    const Status st = xwdhost::decodeNetpbm(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size(), bm);
    ASSERT_TRUE(st.ok()) << xwdhost::describe(st);
    ASSERT_EQ(bm.width, c.w);
    ASSERT_EQ(bm.height, c.h);
    // Walks the expected list row by row: with width 3, i = 4 is x = 1, y = 1.
    for (int32_t i = 0; i < c.w * c.h; ++i)
        EXPECT_EQ(xwdhost::rgbKey(bm.pixel(i % c.w, i / c.w)), c.pixels[size_t(i)]) << "pixel " << i;
}

INSTANTIATE_TEST_SUITE_P(All, HostNetpbmDecode, ::testing::ValuesIn(netpbmCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- malformed input ------------------------------------------------------------------------

struct Malformed {
    const char* name;
    std::string file;
    // The exact code expected, so a file refused for another kind of reason still fails the test.
    int32_t status;
};

// The good file from which the PNG cases are cut or altered. It returns a value, so it can use
// EXPECT_TRUE but not ASSERT_TRUE.
std::vector<uint8_t> validPng() {
    std::vector<uint8_t> out;
    EXPECT_TRUE(xwdhost::encodePng(makeImage(Kind::Colour, 7, 3), out).ok());
    return out;
}

std::vector<Malformed> malformed() {
    const std::vector<uint8_t> png = validPng();
    std::string badCrc(png.begin(), png.end());
    // The CRC takes bytes 29 to 32, after the 8-byte signature, the length, the type and 13 bytes
    // of data. The header fields stay intact, so only the checksum is wrong.
    badCrc[29] ^= 0x55;  // inside the IHDR CRC
    // Wrong content is a bad format, input that stops partway is a failed read, and 100000x100000,
    // ten thousand million samples, is out of memory. An empty file counts as bad format, not as a
    // failed read. In the case with a wrong first chunk, the length says 13 and the 17 filler
    // bytes stand for 13 of data and 4 of CRC.
    return {
        {"Empty", "", STATUS_BAD_FORMAT},
        {"NotNetpbm", "P8 1 1 255\n", STATUS_BAD_FORMAT},
        {"BadDimensions", "P6\nx y\n255\n", STATUS_BAD_FORMAT},
        {"ZeroWidth", "P5 0 1 255\n", STATUS_BAD_FORMAT},
        {"MaxvalTooLarge", "P5 1 1 70000\n\x01", STATUS_BAD_FORMAT},
        {"MaxvalZero", "P5 1 1 0\n\x00", STATUS_BAD_FORMAT},
        {"NumberOverflow", "P5 99999999999999 1 255\n", STATUS_BAD_FORMAT},
        {"HeaderEndsEarly", "P5 3", STATUS_READ_FAILED},
        {"RasterEndsEarly", "P6 2 2 255\n\x01\x02\x03\x04\x05", STATUS_READ_FAILED},
        {"PlainEndsEarly", "P2 2 2 255 1 2 3", STATUS_READ_FAILED},
        {"PlainSampleAboveMaxval", "P2 1 1 10 11", STATUS_BAD_FORMAT},
        {"RawSampleAboveMaxval", "P5 1 1 10\n\x0b", STATUS_BAD_FORMAT},
        {"PlainPbmBadDigit", "P1 2 1 0 2", STATUS_BAD_FORMAT},
        {"TooLarge", "P5 100000 100000 255\n", STATUS_NO_MEMORY},
        {"PamNoEndhdr", "P7\nWIDTH 1\nHEIGHT 1\n", STATUS_READ_FAILED},
        {"PamMissingDepth", "P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n\x01", STATUS_BAD_FORMAT},
        {"PamUnknownTupltype", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n\x01", STATUS_BAD_FORMAT},
        {"PamDepthMismatch", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\x01\x01", STATUS_BAD_FORMAT},
        {"PamBlackAndWhiteMaxval", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01", STATUS_BAD_FORMAT},
        {"PamUnknownKey", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nCOLOUR 3\nENDHDR\n\x01", STATUS_BAD_FORMAT},
        {"PngSignatureOnly", std::string(png.begin(), png.begin() + 8), STATUS_READ_FAILED},
        {"PngCut", std::string(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2)), STATUS_READ_FAILED},
        {"PngBadCrc", badCrc, STATUS_BAD_FORMAT},
        {"PngFirstChunkNotHeader",
         std::string(png.begin(), png.begin() + 8) + bin("\0\0\0\x0d" "ABCD") + std::string(17, 'x'),
         STATUS_BAD_FORMAT},
    };
}

void PrintTo(const Malformed& c, std::ostream* os) { *os << c.name; }

class HostMalformed : public ::testing::TestWithParam<Malformed> {};

// Checks both the code and that describe() has something to say about it.
TEST_P(HostMalformed, FailsWithWords) {
    const Malformed& c = GetParam();
    const std::vector<uint8_t> file = bytes(c.file);
    Bitmap bm;
    // A PNG signature is 8 bytes, so shorter input, the empty file included, goes to the Netpbm
    // reader without being sniffed.
    const bool png = c.file.size() >= 8 && xwdhost::sniff(file.data(), file.size()) == FileType::Png;
    const Status st = png ? xwdhost::decodePng(file.data(), file.size(), bm)
                          : xwdhost::decodeNetpbm(file.data(), file.size(), bm);
    EXPECT_EQ(st.code, c.status) << xwdhost::describe(st);
    EXPECT_FALSE(xwdhost::describe(st).empty());
}

INSTANTIATE_TEST_SUITE_P(All, HostMalformed, ::testing::ValuesIn(malformed()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- PNG layouts written with libpng directly -----------------------------------------------

struct PngLayout {
    const char* name;
    // Bits for each sample, or for each palette index in the palette type.
    int colourType, bitDepth;
    bool interlaced;
};

// The first fifteen are all the pairs of colour type and bit depth that PNG allows. The last two
// repeat an RGB and a palette layout with interlacing.
const PngLayout pngLayouts[] = {
    {"Grey1", PNG_COLOR_TYPE_GRAY, 1, false},       {"Grey2", PNG_COLOR_TYPE_GRAY, 2, false},
    {"Grey4", PNG_COLOR_TYPE_GRAY, 4, false},       {"Grey8", PNG_COLOR_TYPE_GRAY, 8, false},
    {"Grey16", PNG_COLOR_TYPE_GRAY, 16, false},     {"GreyAlpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
    {"GreyAlpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false}, {"Rgb8", PNG_COLOR_TYPE_RGB, 8, false},
    {"Rgb16", PNG_COLOR_TYPE_RGB, 16, false},       {"Rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
    {"Rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false}, {"Palette1", PNG_COLOR_TYPE_PALETTE, 1, false},
    {"Palette2", PNG_COLOR_TYPE_PALETTE, 2, false}, {"Palette4", PNG_COLOR_TYPE_PALETTE, 4, false},
    {"Palette8", PNG_COLOR_TYPE_PALETTE, 8, false}, {"Rgb8Interlaced", PNG_COLOR_TYPE_RGB, 8, true},
    {"Palette4Interlaced", PNG_COLOR_TYPE_PALETTE, 4, true},
};

struct PngOut {
    std::vector<uint8_t> bytes;
};
// libpng calls this many times for one file, each time with the next piece, so it must append. The
// pointer comes from png_set_write_fn.
void pngWrite(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<PngOut*>(png_get_io_ptr(png));
    out->bytes.insert(out->bytes.end(), data, data + n);
}
// Memory needs no flushing, but the function must exist: given null, libpng would use its default
// one, which treats the io pointer as a FILE.
void pngFlush(png_structp) {}

// Encodes rows of raw samples (big-endian for 16 bits, packed for fewer than 8).
bool writeRawPng(const PngLayout& l, int w, int h, std::vector<std::vector<uint8_t>>& rows,
                 const png_color* palette, int paletteSize, PngOut* out) {
    // With no handlers given, libpng reports an error by jumping to the setjmp below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Comes back with a nonzero value when a later libpng call fails; the structures are then
    // freed and the caller gets false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    // Set before png_write_info, which already sends the first bytes of the file.
    png_set_write_fn(png, out, pngWrite, pngFlush);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), l.bitDepth, l.colourType,
                 l.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette must be known before png_write_info, as it is written ahead of the image data.
    // Other layouts pass a size of 0.
    if (paletteSize) png_set_PLTE(png, info, palette, paletteSize);
    png_write_info(png, info);
    png_set_interlace_handling(png);
    std::vector<png_bytep> pointers;
    // libpng wants an array of row addresses; the rows stay owned by the caller and must outlive
    // the write.
    for (auto& r : rows) pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

void PrintTo(const PngLayout& c, std::ostream* os) { *os << c.name; }

class HostPngLayout : public ::testing::TestWithParam<PngLayout> {};

// Writes a picture of known samples with libpng itself, so the decoder is tested apart from the
// project's own encoder, and works out beside it the colours that should come back.
TEST_P(HostPngLayout, DecodesToEightBitColours) {
    const PngLayout& l = GetParam();
    // With 13 columns, one-channel rows at 1, 2 and 4 bits end inside a byte: 13, 26 and 52 bits.
    const int w = 13, h = 5;
    const int channels = l.colourType == PNG_COLOR_TYPE_GRAY ? 1 : l.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                       : l.colourType == PNG_COLOR_TYPE_RGB ? 3 : l.colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
    // The largest sample: 15 at 4 bits, 65535 at 16.
    const uint32_t top = (1u << l.bitDepth) - 1;
    png_color palette[256];
    // The palette is as large as the depth allows, so each index the formula can give has an
    // entry.
    const int paletteSize = l.colourType == PNG_COLOR_TYPE_PALETTE ? int(top) + 1 : 0;
    for (int i = 0; i < paletteSize; ++i)
        palette[i] = png_color{uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 11)};
    // Room for two bytes a sample, which the 16-bit layouts need; shallower ones fill only the
    // front of each row.
    std::vector<std::vector<uint8_t>> rows(size_t(h), std::vector<uint8_t>(size_t(w * channels * 2 + 1)));
    std::vector<uint32_t> expected;
    // At 16 bits this rounds to the nearest level: 32768 gives 128. Below that no rounding is
    // needed, as 255 divides evenly by 1, 3, 15 and 255: at 4 bits, 7 gives 119.
    auto scale = [&](uint32_t v) {
        return l.bitDepth == 16 ? (v * 255 + 32767) / 65535 : v * 255 / top;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t s[4];
            for (int c = 0; c < channels; ++c) {
                // The channel number enters the sum so that swapped channels show. At 8 bits, x =
                // 1 and y = 1 give 4 in the first channel and 82 in the second.
                s[c] = uint32_t(x * 4099 + y * 257 * (c + 1) + c * 77) % (top + 1);
                // Counts samples along the row, not bytes, with a pixel's channels side by side.
                const int i = x * channels + c;
                if (l.bitDepth == 16) {
                    // PNG stores 16-bit samples high byte first.
                    rows[size_t(y)][size_t(i) * 2] = uint8_t(s[c] >> 8);
                    rows[size_t(y)][size_t(i) * 2 + 1] = uint8_t(s[c]);
                } else {
                    xwdhost::packedSet(rows[size_t(y)].data(), i, l.bitDepth, s[c]);
                }
            }
            // A palette sample is an index, so the expected colour comes from the table, unscaled.
            // Multiplying a grey level by 0x010101 repeats it in all three colour bytes. Alpha,
            // the second grey or fourth RGB channel, is left out because the decoder is expected
            // to drop it.
            if (l.colourType == PNG_COLOR_TYPE_PALETTE)
                expected.push_back(uint32_t(palette[s[0]].red) << 16 | palette[s[0]].green << 8 | palette[s[0]].blue);
            else if (channels <= 2)
                expected.push_back(scale(s[0]) * 0x010101u);
            else
                expected.push_back(scale(s[0]) << 16 | scale(s[1]) << 8 | scale(s[2]));
        }
    PngOut out;
    ASSERT_TRUE(writeRawPng(l, w, h, rows, palette, paletteSize, &out));
    Bitmap bm;
    const Status st = xwdhost::decodePng(out.bytes.data(), out.bytes.size(), bm);
    ASSERT_TRUE(st.ok()) << xwdhost::describe(st);
    ASSERT_EQ(bm.width, w);
    ASSERT_EQ(bm.height, h);
    for (int i = 0; i < w * h; ++i)
        ASSERT_EQ(xwdhost::rgbKey(bm.pixel(i % w, i / w)), expected[size_t(i)]) << "pixel " << i;
    // Palette and grey pictures stay indexed, so that an XWD file of them keeps a palette.
    EXPECT_EQ(bm.indexed(), channels <= 2);
}

INSTANTIATE_TEST_SUITE_P(All, HostPngLayout, ::testing::ValuesIn(pngLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// Output types by extension are xwdtool's (its table of formats; see the CLI tests).
TEST(HostFileType, ByContent) {
    // Three bytes are enough to recognise a PAM file, though it has no header fields yet.
    const std::vector<uint8_t> p7 = bytes("P7\n"), text = bytes("hello");
    EXPECT_EQ(xwdhost::sniff(p7.data(), p7.size()), FileType::Pam);
    EXPECT_EQ(xwdhost::sniff(text.data(), text.size()), FileType::Unknown);
}

}  // namespace
