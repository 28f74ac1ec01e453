// The C API against independent expectations: the corpus references made by peers, pictures
// drawn here and read back by our decoder and by peers, hostile files with statuses chosen by
// hand.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "xwdimage/xwdimage.h"

namespace {

using capitest::Rgb8;

// A layout value that is none of the enumerators, as a C caller can pass.
xwdimage_layout badLayout(int value) {
    // The value goes in by its bytes because C++ leaves a cast undefined when the number lies
    // outside the enumeration's range. The size check matters as the copy takes sizeof layout
    // bytes from an int and would read past it if the enumeration were wider.
    xwdimage_layout layout;
    static_assert(sizeof layout == sizeof value, "layouts are ints");
    std::memcpy(&layout, &value, sizeof layout);
    return layout;
}

// Opens, decodes in `layout` with `extra` bytes of padding a row, and gives the picture as
// packed RGB. The first failing status, and its message, are returned.
struct Decoded {
    // The status is that of the last call made, so a failure of opening, reading the info,
    // decoding or fetching the palette all end up here.
    int status = XWDIMAGE_OK;
    std::string message;
    xwdimage_info info{};
    // Three bytes a pixel whatever layout was asked for, so that pictures decoded in different
    // layouts compare directly. After a failed decode it holds whatever was in the buffer and
    // proves nothing; check status first.
    Rgb8 picture;
    std::vector<uint8_t> indices;  // INDEX8: packed indices
    std::vector<uint8_t> palette;  // INDEX8: 3 bytes an entry
};

// Takes over img and closes it, on failure too. `st` is the status of the open call: if that
// failed, the info and decode steps are skipped and only the message is fetched. A row of width w
// takes w * bpp + extra bytes, so 10 pixels of RGB8 with 7 bytes of padding give a stride of 37.
Decoded decodeImage(xwdimage_image* img, int st, xwdimage_layout layout, size_t extra) {
    Decoded d;
    if (st == XWDIMAGE_OK) st = xwdimage_get_info(img, &d.info);
    if (st == XWDIMAGE_OK) {
        const size_t bpp = layout == XWDIMAGE_RGB8 ? 3 : layout == XWDIMAGE_INDEX8 ? 1 : 4;
        const size_t w = size_t(d.info.width), h = size_t(d.info.height);
        const size_t stride = w * bpp + extra;
        // Every byte starts as 0xa5, which lets the loop below notice a decode that writes into
        // the padding after a row.
        std::vector<uint8_t> buffer(stride * h, 0xa5);
        // There is no early return on failure: the loop still runs, so the padding is checked for
        // a refused or truncated decode as well.
        st = xwdimage_decode(img, layout, buffer.data(), stride);
        d.picture.width = int(w);
        d.picture.height = int(h);
        d.picture.rgb.resize(w * h * 3);
        for (size_t y = 0; y < h; ++y) {
            const uint8_t* row = buffer.data() + y * stride;
            for (size_t x = 0; x < w; ++x) {
                uint8_t* o = &d.picture.rgb[(y * w + x) * 3];
                const uint8_t* p = row + x * bpp;
                if (layout == XWDIMAGE_BGRA8) {
                    o[0] = p[2], o[1] = p[1], o[2] = p[0];
                } else if (layout == XWDIMAGE_INDEX8) {
                    // Indices are gathered row by row without padding, so entry i belongs to pixel
                    // i. The colours of this layout are filled in later, once the palette is
                    // known.
                    d.indices.push_back(p[0]);
                } else {
                    o[0] = p[0], o[1] = p[1], o[2] = p[2];
                }
                // Alpha is looked at only after success, since pixels a failed decode did not
                // reach still hold 0xa5 and would be reported as wrong alpha.
                if ((layout == XWDIMAGE_RGBA8 || layout == XWDIMAGE_BGRA8) && st == XWDIMAGE_OK &&
                    p[3] != 255)
                    ADD_FAILURE() << "alpha " << int(p[3]) << " at " << x << "," << y;
            }
            // The caller's padding is not touched.
            for (size_t i = w * bpp; i < stride; ++i)
                if (row[i] != 0xa5) {
                    ADD_FAILURE() << "padding of row " << y << " written";
                    break;
                }
        }
        // 768 bytes hold 256 entries of three, as many as a one-byte index can name. A failing
        // palette call replaces the status of the decode, so the test sees the whole INDEX8 path
        // fail.
        if (layout == XWDIMAGE_INDEX8 && st == XWDIMAGE_OK) {
            uint8_t pal[768];
            int count = 0;
            st = xwdimage_palette(img, pal, &count);
            if (st == XWDIMAGE_OK) d.palette.assign(pal, pal + size_t(count) * 3);
            // The bound is checked before the copy because pal is filled only up to count entries
            // and the rest is uninitialised. Index 5 copies bytes 15 to 17 of pal to its pixel;
            // with a count of 5 it would be reported instead.
            for (size_t i = 0; i < d.indices.size() && st == XWDIMAGE_OK; ++i) {
                if (size_t(d.indices[i]) >= size_t(count)) {
                    ADD_FAILURE() << "index " << int(d.indices[i]) << " past the palette of " << count;
                    break;
                }
                std::memcpy(&d.picture.rgb[i * 3], pal + d.indices[i] * 3, 3);
            }
        }
    }
    // The message is copied into a std::string before the image is closed, so it does not depend
    // on what happens to the image's own storage.
    d.status = st;
    if (st != XWDIMAGE_OK) d.message = xwdimage_message(img, st);
    xwdimage_close(img);
    return d;
}

// A failed open is not handled here: decodeImage receives its status together with img, gets the
// words for it and does the closing.
Decoded decodeFile(const std::string& path, xwdimage_layout layout, size_t extra = 0) {
    xwdimage_image* img = nullptr;
    const int st = xwdimage_open_file(path.c_str(), &img);
    return decodeImage(img, st, layout, extra);
}

// `bytes` outlives the image, which decodeImage closes before returning. This holds whether or not
// the library keeps pointing into the caller's memory, so keep the two calls in one function.
Decoded decodeMemory(const std::vector<uint8_t>& bytes, xwdimage_layout layout, size_t extra = 0) {
    xwdimage_image* img = nullptr;
    const int st = xwdimage_open_memory(bytes.data(), bytes.size(), &img);
    return decodeImage(img, st, layout, extra);
}

// Reports a bad reference as a failure without ending the test, so the caller can go on to compare
// the other layouts of the same file.
bool readReference(const std::string& path, Rgb8& out) {
    std::string why;
    if (!capitest::parseNetpbm(capitest::readBytes(path), out, why)) {
        ADD_FAILURE() << path << ": " << why;
        return false;
    }
    return true;
}

// ---- the corpus -----------------------------------------------------------------------------

TEST(Corpus, EveryFileDecodesToItsReferenceInEveryLayout) {
    // The RGB8 decode from the path is the yardstick: it is compared with the reference picture,
    // and the RGBA8, BGRA8, in-memory and INDEX8 decodes are then compared with it. The tolerance
    // therefore applies once, and the layouts must agree exactly.
    const auto entries = capitest::corpus();
    for (const auto& e : entries) {
        SCOPED_TRACE(e.file);
        const std::string path = capitest::corpusPath(e.file);
        const Decoded rgb = decodeFile(path, XWDIMAGE_RGB8, 7);
        // An expected status of 1 marks a file that loads. The only other value accepted is -7,
        // which must show as a truncated file here; a new value in the corpus list fails until it
        // is given a meaning.
        if (e.status != 1) {
            EXPECT_EQ(e.status, -7) << "unknown expected status";
            EXPECT_EQ(rgb.status, XWDIMAGE_E_TRUNCATED) << rgb.message;
            EXPECT_NE(rgb.message.find("ends early"), std::string::npos) << rgb.message;
            continue;
        }
        ASSERT_EQ(rgb.status, XWDIMAGE_OK) << rgb.message;
        // rfind with position 0 is a test for a prefix: files under x10/ must report generation
        // 10, and those elsewhere 11.
        EXPECT_EQ(rgb.info.generation, e.file.rfind("x10/", 0) == 0 ? 10 : 11);
        // A dash marks an entry without a reference picture; such a file is still checked for
        // agreement between the layouts.
        if (e.reference != "-") {
            Rgb8 ref;
            if (readReference(capitest::corpusPath(e.reference), ref)) {
                const int diff = capitest::largestDifference(rgb.picture, ref);
                // A negative difference means the sizes do not match. It would pass the tolerance
                // check on its own, so both bounds are needed.
                EXPECT_GE(diff, 0) << "size differs from the reference";
                EXPECT_LE(diff, e.tolerance);
            }
        }
        const Decoded rgba = decodeFile(path, XWDIMAGE_RGBA8, 12);
        ASSERT_EQ(rgba.status, XWDIMAGE_OK) << rgba.message;
        EXPECT_EQ(rgba.picture.rgb, rgb.picture.rgb);
        const Decoded bgra = decodeFile(path, XWDIMAGE_BGRA8, 4);
        ASSERT_EQ(bgra.status, XWDIMAGE_OK) << bgra.message;
        EXPECT_EQ(bgra.picture.rgb, rgb.picture.rgb);
        const Decoded memory = decodeMemory(capitest::readBytes(path), XWDIMAGE_RGB8, 1);
        ASSERT_EQ(memory.status, XWDIMAGE_OK) << memory.message;
        EXPECT_EQ(memory.picture.rgb, rgb.picture.rgb);
        // Comparing the whole struct holds the file and memory paths to the same answer in every
        // field, including fields added later.
        EXPECT_EQ(std::memcmp(&memory.info, &rgb.info, sizeof rgb.info), 0);
        if (rgb.info.indexed) {
            EXPECT_LE(rgb.info.bits_per_pixel, 8);
            const Decoded idx = decodeFile(path, XWDIMAGE_INDEX8, 3);
            ASSERT_EQ(idx.status, XWDIMAGE_OK) << idx.message;
            // decodeImage built this picture by looking the indices up in the palette, so equality
            // shows that indices and palette fit together.
            EXPECT_EQ(idx.picture.rgb, rgb.picture.rgb);
            EXPECT_EQ(int(idx.palette.size() / 3), rgb.info.palette_size);
            // Greyness is worked out again from the palette, and the flag must match both ways: a
            // grey palette reported as coloured fails just as a coloured one reported as grey
            // does.
            bool grey = true;
            for (size_t i = 0; i < idx.palette.size(); i += 3)
                grey = grey && idx.palette[i] == idx.palette[i + 1] && idx.palette[i + 1] == idx.palette[i + 2];
            EXPECT_EQ(rgb.info.grey, grey ? 1 : 0);
        } else {
            // Pictures without a palette report 32 bits a pixel, and asking them for indices is an
            // argument error, not a conversion.
            EXPECT_EQ(rgb.info.bits_per_pixel, 32);
            const Decoded idx = decodeFile(path, XWDIMAGE_INDEX8, 0);
            EXPECT_EQ(idx.status, XWDIMAGE_E_ARGUMENT);
        }
    }
}

TEST(Corpus, SniffingAcceptsEveryCorpusFile) {
    for (const auto& e : capitest::corpus()) {
        const auto bytes = capitest::readBytes(capitest::corpusPath(e.file));
        EXPECT_EQ(xwdimage_is_xwd(bytes.data(), bytes.size()), 1) << e.file;
    }
    // sizeof is used because the signature is followed by zero bytes, where strlen would stop
    // after 8. The terminating zero is counted too, which does no harm to the test.
    const char png[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
    EXPECT_EQ(xwdimage_is_xwd(png, sizeof png), 0);
    EXPECT_EQ(xwdimage_is_xwd("P6\n1 1\n255\n", 11), 0);
    EXPECT_EQ(xwdimage_is_xwd(nullptr, 0), 0);
}

// ---- writing --------------------------------------------------------------------------------

constexpr int W = 37, H = 23;  // odd sizes: rows of every depth end inside a padding unit

// Colour i of a palette of n: distinct for every i < 256 (37 is odd, so i * 37 is too).
void paletteColour(int i, uint8_t* rgb) {
    // The conversions keep the low 8 bits, so products past 255 and negative differences wrap: i =
    // 20 gives blue 255 - 260 = -5, stored as 251.
    rgb[0] = uint8_t(i * 37);
    rgb[1] = uint8_t(i * 91 + 17);
    rgb[2] = uint8_t(255 - i * 13);
}

// The source picture of a case: `colours` distinct colours (0: a smooth many-colour gradient).
Rgb8 sourcePicture(int colours, std::vector<uint8_t>* indices) {
    // `indices` may be null, and it stays empty for the gradient, which has no palette to index.
    Rgb8 p;
    p.width = W;
    p.height = H;
    p.rgb.resize(size_t(W) * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* o = &p.rgb[(size_t(y) * W + x) * 3];
            if (colours == 0) {
                // x * 7 reaches at most 252 and y * 11 at most 242, so neither wraps and every
                // pixel has a colour of its own: 851 colours, more than a palette of 256 could
                // carry. Only blue wraps, as 36 * 22 = 792 becomes 24.
                o[0] = uint8_t(x * 7), o[1] = uint8_t(y * 11), o[2] = uint8_t(x * y);
            } else {
                // Every index appears: W * H is larger than 256 and x + W * y runs through all.
                const int i = (x + W * y) % colours;
                // With 16 colours, the pixel at x = 5, y = 2 has index (5 + 74) % 16 = 15, and its
                // colour comes from paletteColour(15), the same function that fills the palette
                // handed to the writer.
                if (indices) indices->push_back(uint8_t(i));
                paletteColour(i, o);
            }
        }
    return p;
}

// One request to the writer and the depth expected on reading back. The two depths can differ: a
// request for 24 bits reads back as 32, and a request for 0 leaves the choice to the library.
struct WriteCase {
    int generation;
    int bits;         // 0: the default
    xwdimage_layout layout;
    int expectBits;   // bits_per_pixel read back
};

std::string caseName(const WriteCase& c) {
    // The names are looked up by the layout's numeric value, with a blank for 0, which is no
    // layout. The order has to follow the enumerators, and a layout added after INDEX8 needs a
    // name here before it is used in a case.
    const char* names[] = {"", "RGBA8", "RGB8", "BGRA8", "INDEX8"};
    return "X" + std::to_string(c.generation) + " bits " + std::to_string(c.bits) + " from " +
           names[c.layout];
}

// ImageMagick's decode of a written X11 file. X10 files have no peer: ImageMagick refuses them
// ("file format version mismatch") and netpbm misreads them (the corpus's X10 files, which
// neither decodes as drawn, and ours: "couldn't read X10 XWD colormap" for 256 entries,
// "Unexpected end of input file" for 1-bit files, wrong colours at 4 bits); X10 files are read
// back by our decoder, whose X10 decode the corpus checks against the pictures drawn.
bool peerDecode(const std::string& path, Rgb8& out) {
    // The xwd: prefix names the format outright, so ImageMagick does not have to guess it, and
    // ppm:- sends the picture to standard output for parsing. A machine without the tool fails the
    // test; it is not skipped.
    const std::string command = "/usr/bin/convert 'xwd:" + path + "' ppm:- 2>/dev/null";
    bool ok = false;
    const auto bytes = capitest::runCommand(command, ok);
    if (!ok) {
        ADD_FAILURE() << "peer failed: " << command;
        return false;
    }
    std::string why;
    if (!capitest::parseNetpbm(bytes, out, why)) {
        ADD_FAILURE() << command << ": " << why;
        return false;
    }
    return true;
}

// Each case draws a picture, lays it out in the caller's format, writes it to a file and reads it
// back. X11 files are also read by the peer, so that an error shared by our writer and our reader
// still shows. Last, the same request written into memory must give the file's bytes.
TEST(Write, EveryDepthReadsBackAsTheSourcePixels) {
    const WriteCase cases[] = {
        {11, 1, XWDIMAGE_RGB8, 1},    {11, 4, XWDIMAGE_RGB8, 4},    {11, 8, XWDIMAGE_RGB8, 8},
        {11, 24, XWDIMAGE_RGB8, 32},  {11, 24, XWDIMAGE_RGBA8, 32}, {11, 24, XWDIMAGE_BGRA8, 32},
        {11, 32, XWDIMAGE_RGBA8, 32}, {11, 1, XWDIMAGE_INDEX8, 1},  {11, 4, XWDIMAGE_INDEX8, 4},
        {11, 8, XWDIMAGE_INDEX8, 8},  {11, 8, XWDIMAGE_RGBA8, 8},   {11, 24, XWDIMAGE_INDEX8, 32},
        {10, 1, XWDIMAGE_RGB8, 1},    {10, 4, XWDIMAGE_RGBA8, 4},   {10, 8, XWDIMAGE_RGB8, 8},
        {10, 1, XWDIMAGE_INDEX8, 1},  {10, 4, XWDIMAGE_INDEX8, 4},  {10, 8, XWDIMAGE_INDEX8, 8},
        // Defaults: 24 bits for colour, by palette size for indexed pictures.
        {11, 0, XWDIMAGE_RGB8, 32},   {11, 0, XWDIMAGE_INDEX8, 4},  {10, 0, XWDIMAGE_INDEX8, 4},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(caseName(c));
        // Pictures that fit the depth: 2^bits colours, 16 for the default indexed cases, many
        // for 24 and 32 bits from colour.
        const int fit = c.bits == 0 ? (c.layout == XWDIMAGE_INDEX8 ? 16 : 0)
                        : c.bits <= 8 ? 1 << c.bits
                                      : (c.layout == XWDIMAGE_INDEX8 ? 256 : 0);
        std::vector<uint8_t> indices;
        const Rgb8 src = sourcePicture(fit, &indices);
        // The buffer in the case's layout, with a stride larger than the row.
        const size_t bpp = c.layout == XWDIMAGE_RGB8 ? 3 : c.layout == XWDIMAGE_INDEX8 ? 1 : 4;
        // For RGB8 this is 37 * 3 + 5 = 116 bytes. The five spare bytes hold 0x5a, so a writer
        // that takes rows as packed would shift the pixels and fail the comparison.
        const size_t stride = W * bpp + 5;
        std::vector<uint8_t> buffer(stride * H, 0x5a);
        std::vector<uint8_t> palette;
        for (int i = 0; i < fit; ++i) {
            uint8_t rgb[3];
            paletteColour(i, rgb);
            palette.insert(palette.end(), rgb, rgb + 3);
        }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint8_t* s = &src.rgb[(size_t(y) * W + x) * 3];
                uint8_t* d = &buffer[size_t(y) * stride + x * bpp];
                // The alpha bytes are deliberately not 255 (a constant 7, or the column number),
                // so a writer that blended or scaled by alpha would change the colours read back.
                // RGBA8 sets its alpha and falls through to share the copy of the three colour
                // bytes.
                switch (c.layout) {
                case XWDIMAGE_INDEX8: d[0] = indices[size_t(y) * W + x]; break;
                case XWDIMAGE_BGRA8: d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 7; break;
                case XWDIMAGE_RGBA8: d[3] = uint8_t(x);  [[fallthrough]];  // alpha is ignored
                default: d[0] = s[0], d[1] = s[1], d[2] = s[2]; break;
                }
            }
        xwdimage_picture pic{};
        pic.width = W;
        pic.height = H;
        pic.layout = c.layout;
        pic.pixels = buffer.data();
        pic.stride = stride;
        if (c.layout == XWDIMAGE_INDEX8) {
            pic.palette_rgb = palette.data();
            pic.palette_size = fit;
        }
        xwdimage_write_options opt{c.generation, c.bits};
        capitest::ScratchFile file(".xwd");
        int st = xwdimage_write_file(file.path().c_str(), &pic, &opt);
        ASSERT_EQ(st, XWDIMAGE_OK) << xwdimage_message(nullptr, st);

        const Decoded back = decodeFile(file.path(), XWDIMAGE_RGB8, 2);
        ASSERT_EQ(back.status, XWDIMAGE_OK) << back.message;
        EXPECT_EQ(back.info.generation, c.generation);
        EXPECT_EQ(back.info.bits_per_pixel, c.expectBits);
        // No tolerance: a writer that dithered or picked a nearby colour would fail here even
        // where the result looks right.
        EXPECT_EQ(capitest::largestDifference(back.picture, src), 0);

        Rgb8 peer;
        if (c.generation == 11 && peerDecode(file.path(), peer)) {
            EXPECT_EQ(capitest::largestDifference(peer, src), 0) << "peer's decode differs";
        }

        // The buffer belongs to the caller and is given back through xwdimage_free, not free or
        // delete.
        void* data = nullptr;
        size_t size = 0;
        st = xwdimage_write_memory(&pic, &opt, &data, &size);
        ASSERT_EQ(st, XWDIMAGE_OK) << xwdimage_message(nullptr, st);
        EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size),
                  capitest::readBytes(file.path()));
        xwdimage_free(data);
    }
}

TEST(Write, IntoMemoryNeedsNoTemporaryFile) {
    // TMPDIR missing, naming a file, or a folder nobody may write: writing into memory does not
    // care, and gives the bytes a file gets.
    capitest::ScratchFile notAFolder(".txt");
    ASSERT_TRUE(capitest::writeBytes(notAFolder.path(), {1, 2, 3}));
    const Rgb8 src = sourcePicture(0, nullptr);
    xwdimage_picture pic{};
    pic.width = W;
    pic.height = H;
    pic.layout = XWDIMAGE_RGB8;
    pic.pixels = src.rgb.data();
    pic.stride = size_t(W) * 3;
    capitest::ScratchFile file(".xwd");
    // The expected bytes are written before TMPDIR is touched, so they come from an undisturbed
    // environment. Null options ask for the defaults, here and in the calls below.
    ASSERT_EQ(xwdimage_write_file(file.path().c_str(), &pic, nullptr), XWDIMAGE_OK);
    const std::vector<uint8_t> expected = capitest::readBytes(file.path());
    const char* saved = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer getenv returned. After this
    // line `saved` serves only to tell whether the variable was set.
    const std::string before = saved ? saved : "";
    for (const std::string& tmp : {std::string("/nonexistent/xwdimage-tmp"), notAFolder.path(), std::string("/proc")}) {
        SCOPED_TRACE(tmp);
        setenv("TMPDIR", tmp.c_str(), 1);
        void* data = nullptr;
        size_t size = 0;
        const int st = xwdimage_write_memory(&pic, nullptr, &data, &size);
        // EXPECT and not ASSERT: an early return would skip the restoring of TMPDIR and leave the
        // changed value to later tests in the process.
        EXPECT_EQ(st, XWDIMAGE_OK) << xwdimage_message(nullptr, st);
        if (st == XWDIMAGE_OK) {
            EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size),
                      expected);
        }
        xwdimage_free(data);
    }
    // A variable that was unset is removed again, not set to an empty string, which programs can
    // tell apart.
    if (saved)
        setenv("TMPDIR", before.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(Write, BadRequestsAreRefusedWithWords) {
    std::vector<uint8_t> px(W * H * 3, 0);
    std::vector<uint8_t> pal = {0, 0, 0, 255, 255, 255};
    // The pictures point into px and pal and do not copy them, so both must outlive the cases, and
    // changes made to px after the table is built still reach it.
    auto pic = [&](int layout, size_t stride) {
        xwdimage_picture p{};
        p.width = W, p.height = H, p.pixels = px.data(), p.stride = stride;
        std::memcpy(&p.layout, &layout, sizeof layout);  // any int, as from C
        if (layout == XWDIMAGE_INDEX8) p.palette_rgb = pal.data(), p.palette_size = 2;
        return p;
    };
    // Every request breaks one rule and names a word its message must contain. The stride case is
    // one byte short, 110 where a row of 37 pixels needs 111; the last case depends on the pixel
    // changed below the table.
    struct Case {
        const char* what;
        xwdimage_picture picture;
        xwdimage_write_options options;
        int status;
        const char* words;
    } cases[] = {
        {"stride below a row", pic(XWDIMAGE_RGB8, W * 3 - 1), {11, 24}, XWDIMAGE_E_ARGUMENT, "stride"},
        {"X10 at 24 bits", pic(XWDIMAGE_RGB8, W * 3), {10, 24}, XWDIMAGE_E_ARGUMENT, "X10"},
        {"X11 at 7 bits", pic(XWDIMAGE_RGB8, W * 3), {11, 7}, XWDIMAGE_E_ARGUMENT, "7 bits"},
        {"generation 12", pic(XWDIMAGE_RGB8, W * 3), {12, 0}, XWDIMAGE_E_ARGUMENT, "generation"},
        {"unknown layout", pic(9, W * 4), {11, 0}, XWDIMAGE_E_ARGUMENT, "layout"},
        {"index past the palette", pic(XWDIMAGE_INDEX8, W), {11, 1}, XWDIMAGE_E_ARGUMENT, "past the palette"},
    };
    // With one byte a pixel this is the pixel at x = 5 in the first row. The palette holds entries
    // 0 and 1, so 2 is the smallest index outside it.
    px[5] = 2;  // an index the two-entry palette lacks (RGB cases do not care)
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        capitest::ScratchFile file(".xwd");
        const int st = xwdimage_write_file(file.path().c_str(), &c.picture, &c.options);
        EXPECT_EQ(st, c.status);
        // With no image, the message is that of the thread's last failed write, so it is read
        // before the memory write below can replace it.
        EXPECT_NE(std::string(xwdimage_message(nullptr, st)).find(c.words), std::string::npos)
            << xwdimage_message(nullptr, st);
        struct stat sb;
        EXPECT_NE(stat(file.path().c_str(), &sb), 0) << "a refused write left a file";
        // Both outputs start with values no refusal should leave behind, which shows that the call
        // itself sets them to null and 0.
        void* data = reinterpret_cast<void*>(1);
        size_t size = 1;
        EXPECT_EQ(xwdimage_write_memory(&c.picture, &c.options, &data, &size), c.status);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
    }
    const xwdimage_picture ok = pic(XWDIMAGE_RGB8, W * 3);
    EXPECT_EQ(xwdimage_write_file("/nonexistent-folder/x.xwd", &ok, nullptr), XWDIMAGE_E_OPEN);
    // The words are the system's reason for the failed open, not just the library's text for the
    // status.
    EXPECT_NE(std::string(xwdimage_message(nullptr, XWDIMAGE_E_OPEN)).find("No such file"),
              std::string::npos);
    EXPECT_EQ(xwdimage_write_file(nullptr, &ok, nullptr), XWDIMAGE_E_ARGUMENT);
    EXPECT_EQ(xwdimage_write_memory(&ok, nullptr, nullptr, nullptr), XWDIMAGE_E_ARGUMENT);
}

// The request is one the writer refuses outright, 24 bits in X10. The old bytes must survive, so a
// writer that opened and emptied the target before checking its options would fail.
TEST(Write, AFailedWriteLeavesTheOldFile) {
    capitest::ScratchFile file(".xwd");
    ASSERT_TRUE(capitest::writeBytes(file.path(), {1, 2, 3}));
    std::vector<uint8_t> px(W * H * 3, 0);
    xwdimage_picture p{};
    p.width = W, p.height = H, p.layout = XWDIMAGE_RGB8, p.pixels = px.data(), p.stride = W * 3;
    xwdimage_write_options bad{10, 24};
    EXPECT_EQ(xwdimage_write_file(file.path().c_str(), &p, &bad), XWDIMAGE_E_ARGUMENT);
    EXPECT_EQ(capitest::readBytes(file.path()), (std::vector<uint8_t>{1, 2, 3}));
}

// ---- hostile and broken input ---------------------------------------------------------------

void put32(std::vector<uint8_t>& h, size_t field, uint32_t v) {
    // `field` counts 32-bit words, and the highest byte goes first: width 10 in field 4 makes
    // bytes 16 to 19 equal to 0, 0, 0, 10. The vector must already be long enough.
    for (int i = 0; i < 4; ++i) h[field * 4 + i] = uint8_t(v >> (24 - 8 * i));
}

// A ZPixmap X11 header (big-endian, no window name) followed by `data` bytes of zeros.
std::vector<uint8_t> x11File(uint32_t width, uint32_t height, uint32_t depth, uint32_t bpp,
                             uint32_t bytesPerLine, size_t data) {
    // 25 fields of 4 bytes make the 100 bytes that the first field states. The arguments go in
    // unchecked, so a caller can build headers that contradict themselves or announce more data
    // than follows.
    std::vector<uint8_t> h(100, 0);
    const uint32_t f[25] = {100, 7, 2, depth, width, height, 0, 1, 32, 1, 32, bpp, bytesPerLine,
                            5, 0xff0000, 0xff00, 0xff, 8, 0, 0, width, height, 0, 0, 0};
    for (size_t i = 0; i < 25; ++i) put32(h, i, f[i]);
    h.resize(h.size() + data, 0);
    return h;
}

std::vector<uint8_t> firstBytes(std::vector<uint8_t> v, size_t n) {
    // The minimum keeps this a pure cut: resize alone would pad a shorter vector with zeros.
    v.resize(std::min(n, v.size()));
    return v;
}

TEST(Hostile, BrokenInputGivesItsStatusAndWords) {
    // A consistent file to break: 10 pixels of 32 bits take 40 bytes a line, and 10 lines take
    // 400.
    const auto good = x11File(10, 10, 24, 32, 40, 400);
    const auto shot = capitest::readBytes(capitest::corpusPath(capitest::corpus().front().file));
    // Half of an empty file would again be empty and would test the "not an XWD" case in place of
    // the truncated one.
    ASSERT_FALSE(shot.empty());
    // The 65536 x 65536 case has 2^32 pixels, a product that becomes 0 in 32 bits. It carries no
    // pixel data either, so the size must be refused before the missing data is noticed. A cut at
    // 60 bytes falls inside the header, one at 100 exactly behind it.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int status;
        const char* words;
    } cases[] = {
        {"empty", {}, XWDIMAGE_E_NOT_XWD, "not an XWD"},
        {"three bytes", {1, 2, 3}, XWDIMAGE_E_NOT_XWD, "not an XWD"},
        {"text", std::vector<uint8_t>(100, 'a'), XWDIMAGE_E_NOT_XWD, "not an XWD"},
        {"header cut", firstBytes(good, 60), XWDIMAGE_E_TRUNCATED, "ends early"},
        {"pixels cut", firstBytes(shot, shot.size() / 2), XWDIMAGE_E_TRUNCATED, "ends early"},
        {"pixels missing", firstBytes(good, 100), XWDIMAGE_E_TRUNCATED, "ends early"},
        {"2^32 pixels", x11File(65536, 65536, 24, 32, 262144, 0), XWDIMAGE_E_TOO_LARGE, "too large"},
        {"no pixels", x11File(0, 10, 24, 32, 0, 0), XWDIMAGE_E_UNSUPPORTED, "no pixels"},
        {"row shorter than its pixels", x11File(10, 10, 24, 32, 4, 400), XWDIMAGE_E_UNSUPPORTED, ""},
        {"7 bits a pixel at depth 24", x11File(10, 10, 24, 7, 40, 400), XWDIMAGE_E_UNSUPPORTED, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        capitest::ScratchFile file(".xwd");
        ASSERT_TRUE(capitest::writeBytes(file.path(), c.bytes));
        // The same bytes go in through a file and through memory, and both must give the same
        // status and words.
        for (const Decoded& d : {decodeFile(file.path(), XWDIMAGE_RGBA8),
                                 decodeMemory(c.bytes, XWDIMAGE_RGBA8)}) {
            EXPECT_EQ(d.status, c.status) << d.message;
            // An empty `words` is found in any string, so for those cases only the status and the
            // presence of a message are checked.
            EXPECT_NE(d.message.find(c.words), std::string::npos) << d.message;
            EXPECT_FALSE(d.message.empty());
        }
    }
}

TEST(Hostile, ReliabilityFixturesGiveTheModulesStatus) {
    // The module's status for each fixture (tests/reliability/fixtures/EXPECTED.tsv) in this
    // library's terms; the fixtures that load are covered there.
    struct Case {
        // The negative colour count expects the out-of-memory status and not a format error,
        // matching what statusOf gives for NegativeColourCount.
        const char* file;
        int status;
    } cases[] = {
        {"x10_negative_ncolors.xwd", XWDIMAGE_E_NO_MEMORY},
        // 0x40000001 x 2 pixels: past the library's 2^28 pixels before the module's own check.
        {"x11_width_times_bpp_wraps.xwd", XWDIMAGE_E_TOO_LARGE},
        {"x11_colour_map_cut.xwd", XWDIMAGE_E_TRUNCATED},
        {"x11_header_size_near_4g.xwd", XWDIMAGE_E_TRUNCATED},
        {"x11_data_cut_mid_row.xwd", XWDIMAGE_E_TRUNCATED},
        {"x10_xy_1_plane_cut_in_row_10.xwd", XWDIMAGE_E_TRUNCATED},
        {"x11_z_depth15_one_mask_cut_in_row_4.xwd", XWDIMAGE_E_TRUNCATED},
        {"x11_line_of_4g_in_a_475_byte_file.xwd", XWDIMAGE_E_TRUNCATED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Decoded d = decodeFile(std::string(XWD_RELIABILITY_FIXTURES) + "/" + c.file, XWDIMAGE_RGB8);
        EXPECT_EQ(d.status, c.status) << d.message;
        EXPECT_NE(d.message.find(c.file), std::string::npos) << "message names the file: " << d.message;
    }
}

TEST(Hostile, FilesThatCannotBeOpened) {
    Decoded d = decodeFile("/nonexistent/shot.xwd", XWDIMAGE_RGB8);
    EXPECT_EQ(d.status, XWDIMAGE_E_OPEN);
    EXPECT_NE(d.message.find("No such file"), std::string::npos) << d.message;
    // A folder exists and can be named, so this must be refused as a failure to open, not as a
    // file of the wrong format.
    d = decodeFile(XWD_CORPUS_DIR, XWDIMAGE_RGB8);
    EXPECT_EQ(d.status, XWDIMAGE_E_OPEN);
    EXPECT_NE(d.message.find("directory"), std::string::npos) << d.message;
}

TEST(Arguments, NullsAndBadLayoutsAreRefused) {
    // The pointer starts as a non-null value so that the next check shows a failed open resetting
    // it to null.
    xwdimage_image* img = reinterpret_cast<xwdimage_image*>(1);
    EXPECT_EQ(xwdimage_open_file(nullptr, &img), XWDIMAGE_E_ARGUMENT);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(xwdimage_open_file("x", nullptr), XWDIMAGE_E_ARGUMENT);
    EXPECT_EQ(xwdimage_open_memory(nullptr, 10, &img), XWDIMAGE_E_ARGUMENT);
    xwdimage_info info;
    EXPECT_EQ(xwdimage_get_info(nullptr, &info), XWDIMAGE_E_ARGUMENT);
    // `info` only lends a non-null address here, so that the null image is the one thing wrong
    // with the call.
    EXPECT_EQ(xwdimage_decode(nullptr, XWDIMAGE_RGB8, &info, 100), XWDIMAGE_E_ARGUMENT);
    xwdimage_close(nullptr);

    const std::string path = capitest::corpusPath(capitest::corpus().front().file);
    ASSERT_EQ(xwdimage_open_file(path.c_str(), &img), XWDIMAGE_OK);
    ASSERT_EQ(xwdimage_get_info(img, &info), XWDIMAGE_OK);
    std::vector<uint8_t> px(size_t(info.width) * info.height * 4);
    // One byte less than a packed row of RGBA8, the largest stride that is still too small.
    EXPECT_EQ(xwdimage_decode(img, XWDIMAGE_RGBA8, px.data(), size_t(info.width) * 4 - 1), XWDIMAGE_E_ARGUMENT);
    EXPECT_NE(std::string(xwdimage_message(img, XWDIMAGE_E_ARGUMENT)).find("stride"), std::string::npos);
    EXPECT_EQ(xwdimage_decode(img, badLayout(0), px.data(), size_t(info.width) * 4), XWDIMAGE_E_ARGUMENT);
    EXPECT_EQ(xwdimage_decode(img, XWDIMAGE_RGBA8, nullptr, size_t(info.width) * 4), XWDIMAGE_E_ARGUMENT);
    // Decoding twice gives the same pixels.
    std::vector<uint8_t> again(px.size());
    // These decodes follow three refused ones on the same image, so they also show that a refused
    // call leaves it usable.
    EXPECT_EQ(xwdimage_decode(img, XWDIMAGE_RGBA8, px.data(), size_t(info.width) * 4), XWDIMAGE_OK);
    EXPECT_EQ(xwdimage_decode(img, XWDIMAGE_RGBA8, again.data(), size_t(info.width) * 4), XWDIMAGE_OK);
    EXPECT_EQ(px, again);
    xwdimage_close(img);

    EXPECT_STREQ(xwdimage_strerror(XWDIMAGE_OK), "success");
    // This walks from XWDIMAGE_E_FAILED up to -1 and so relies on it being the lowest status, with
    // no gaps above it. A status added below it would not be covered.
    for (int s = XWDIMAGE_E_FAILED; s < 0; ++s) EXPECT_STRNE(xwdimage_strerror(s), "unknown status");
    // With no image, the words of the status alone, on a thread whose writes have not failed
    // (after a failed write they are that write's: the test of the write calls).
    std::thread([] {
        EXPECT_STREQ(xwdimage_message(nullptr, XWDIMAGE_E_NOT_XWD), xwdimage_strerror(XWDIMAGE_E_NOT_XWD));
    }).join();
    EXPECT_NE(xwdimage_version()[0], '\0');
}

}  // namespace
