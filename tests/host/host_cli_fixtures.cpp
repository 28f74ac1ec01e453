// Writes the input files of the xwdtool tests into the folder given as argument.
#include <cstdio>
#include <filesystem>
#include <string>

#include "fixtures.h"
#include "xwd_builder.h"
#include "xwdhost/host.h"
#include "xwdhost/imageio.h"

using namespace hosttest;
using xwdhost::FileType;

namespace {

bool put(const std::string& path, const std::vector<uint8_t>& bytes) {
    const xwdhost::Status st = xwdhost::writeFile(path, bytes);
    if (!st.ok()) std::fprintf(stderr, "%s: %s\n", path.c_str(), xwdhost::describe(st).c_str());
    return st.ok();
}

bool netpbm(const std::string& path, Kind kind, FileType type) {
    std::vector<uint8_t> bytes;
    return xwdhost::encodeNetpbm(makeImage(kind, 37, 19), type, bytes).ok() && put(path, bytes);
}

bool png(const std::string& path, Kind kind) {
    std::vector<uint8_t> bytes;
    return xwdhost::encodePng(makeImage(kind, 37, 19), bytes).ok() && put(path, bytes);
}

namespace tx = testing_xwd;

// An XWD file of a header, a colour map and `dataBytes` bytes of image data.
bool xwd(const std::string& path, const tx::Bytes& header, const tx::Bytes& colours, size_t dataBytes) {
    tx::Bytes bytes = header;
    bytes.insert(bytes.end(), colours.begin(), colours.end());
    for (size_t i = 0; i < dataBytes; ++i) bytes.push_back(uint8_t(i * 37 + 11));
    return put(path, bytes);
}

// Headers whose info the tests know by hand (tests/host/CMakeLists.txt lists what each shows).
bool headerFixtures(const std::string& dir) {
    // X11 ZPixmap, 8 bits PseudoColor, least significant byte and bit first, a colour map, a
    // window name with bytes a terminal must not get raw.
    tx::X11Fields z8;
    z8.window_name = std::string("ab\x1b[1m\xff") + "c";
    z8.header_size = 100 + uint32_t(z8.window_name.size()) + 1;
    z8.pixmap_width = 5;
    z8.pixmap_height = 3;
    z8.byte_order = 0;
    z8.bitmap_bit_order = 0;
    z8.bitmap_pad = 32;
    z8.bytes_per_line = 8;
    z8.colormap_entries = 256;
    z8.ncolors = 4;
    z8.window_width = 5;
    z8.window_height = 3;
    z8.window_x = 10;
    z8.window_y = 20;
    z8.window_bdrwidth = 1;
    const tx::Bytes z8Header = tx::x11Header(z8);
    // X11 XYBitmap, 1 bit StaticGray, most significant first, 32-bit units.
    tx::X11Fields bitmap;
    bitmap.header_size = 100;
    bitmap.pixmap_format = 0;
    bitmap.pixmap_depth = 1;
    bitmap.pixmap_width = 9;
    bitmap.pixmap_height = 2;
    bitmap.bitmap_unit = 32;
    bitmap.bitmap_pad = 32;
    bitmap.bits_per_pixel = 1;
    bitmap.bytes_per_line = 4;
    bitmap.visual_class = 0;
    bitmap.bits_per_rgb = 1;
    bitmap.colormap_entries = 2;
    bitmap.ncolors = 2;
    bitmap.window_width = 9;
    // X11 XYPixmap, 24 planes TrueColor with masks: the data is every plane's rows.
    tx::X11Fields xy;
    xy.header_size = 100;
    xy.pixmap_format = 1;
    xy.pixmap_depth = 24;
    xy.pixmap_width = 3;
    xy.bitmap_unit = 32;
    xy.bitmap_pad = 32;
    xy.bits_per_pixel = 32;
    xy.visual_class = 4;
    xy.red_mask = 0xff0000;
    xy.green_mask = 0x00ff00;
    xy.blue_mask = 0x0000ff;
    // X10 ZFormat, 4 planes, a 16-entry colour map and a window name.
    tx::X10Fields x10z;
    x10z.window_name = "x10win";
    x10z.header_size = 40 + 7;
    x10z.display_planes = 4;
    x10z.pixmap_width = 7;
    x10z.window_width = 7;
    x10z.window_x = 3;
    x10z.window_y = 4;
    x10z.window_bdrwidth = 2;
    x10z.window_ncolors = 16;
    // X10 XYFormat, 1 plane, grey display, no colour map.
    tx::X10Fields x10xy;
    x10xy.display_type = 0;
    x10xy.display_planes = 1;
    x10xy.pixmap_format = 0;
    x10xy.pixmap_width = 33;
    x10xy.window_width = 33;
    // A window name longer than what is kept of it.
    tx::X11Fields named;
    named.window_name = std::string(300, 'a');
    named.header_size = 400;
    // 60000 x 60000 at 32 bits: 14,400,000,000 bytes of data announced by a 100-byte file.
    tx::X11Fields big;
    big.header_size = 100;
    big.pixmap_depth = 24;
    big.pixmap_width = big.pixmap_height = 60000;
    big.bits_per_pixel = 32;
    big.bytes_per_line = 240000;
    big.visual_class = 4;
    // Headers fltInfo reports and no load can decode.
    tx::X11Fields minusOne, zero, widthMin;
    minusOne.pixmap_width = 0xFFFFFFFFu;
    zero.pixmap_width = zero.pixmap_height = 0;
    widthMin.pixmap_width = 0x80000000u;
    tx::X10Fields planes200;
    planes200.display_planes = 200;
    // An X10 colour count of 0xFFFF (-1): the module's load refuses it as out of memory.
    tx::X10Fields x10neg;
    x10neg.window_ncolors = -1;
    // ncolors 300: long enough and fine for fltInfo, refused by the load.
    tx::X11Fields many;
    many.header_size = 100;
    many.ncolors = 300;
    // pixmap_format 9 and depth 99: fltInfo reports it, the module's load refuses its header.
    tx::X11Fields format9;
    format9.header_size = 100;
    format9.pixmap_format = 9;
    format9.pixmap_depth = 99;
    // Window names that are no valid UTF-8: an overlong '/', a surrogate, U+110000; then a
    // valid 4-byte character (U+1F600) and a valid 2-byte one (U+00E9).
    tx::X11Fields badUtf8;
    badUtf8.window_name = "a\xc0\xaf" "b\xed\xa0\x80" "c\xf4\x90\x80\x80" "d\xf0\x9f\x98\x80" "e\xc3\xa9";
    badUtf8.header_size = uint32_t(100 + badUtf8.window_name.size() + 1);
    return xwd(dir + "/format9.xwd", tx::x11Header(format9), {}, 8) &&
           xwd(dir + "/bad_utf8.xwd", tx::x11Header(badUtf8), {}, 8) &&
           xwd(dir + "/hdr_z8.xwd", z8Header, tx::x11ColourMap(tx::greyRamp(4)), 24) &&
           xwd(dir + "/hdr_xybitmap.xwd", tx::x11Header(bitmap), tx::x11ColourMap(tx::greyRamp(2)), 8) &&
           xwd(dir + "/hdr_xy24.xwd", tx::x11Header(xy), {}, 24 * 2 * 4) &&
           xwd(dir + "/hdr_x10z.xwd", tx::x10Header(x10z), tx::x10ColourMap(tx::greyRamp(16)), 8) &&
           xwd(dir + "/hdr_x10xy.xwd", tx::x10Header(x10xy), {}, 16) &&
           xwd(dir + "/hdr_longname.xwd", tx::x11Header(named), {}, 8) &&
           xwd(dir + "/big.xwd", tx::x11Header(big), {}, 0) &&
           xwd(dir + "/width_minus1.xwd", tx::x11Header(minusOne), {}, 8) &&
           xwd(dir + "/zero.xwd", tx::x11Header(zero), {}, 8) &&
           xwd(dir + "/width_min.xwd", tx::x11Header(widthMin), {}, 8) &&
           xwd(dir + "/planes200.xwd", tx::x10Header(planes200), {}, 8 * 200 * 2) &&
           xwd(dir + "/x10_ncolors_ffff.xwd", tx::x10Header(x10neg), {}, 8) &&
           xwd(dir + "/ncolors300.xwd", tx::x11Header(many), tx::x11ColourMap(tx::greyRamp(300)), 8) &&
           put(dir + "/tiny.xwd", {0, 0, 0}) &&
           put(dir + "/header_cut.xwd", tx::Bytes(z8Header.begin(), z8Header.begin() + 50));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir + "/subdir", ec);
    const std::string old = "old contents\n";
    std::vector<uint8_t> c1;
    bool ok = xwdhost::encodeNetpbm(makeImage(Kind::Colour, 37, 19), FileType::Ppm, c1).ok() &&
              put(dir + "/c1.ppm", c1) && png(dir + "/c2.png", Kind::Colour) &&
              png(dir + "/pal.png", Kind::Palette16) &&
              netpbm(dir + "/bw.pbm", Kind::BlackWhite, FileType::Pbm) &&
              netpbm(dir + "/g.pgm", Kind::Grey, FileType::Pgm) &&
              put(dir + "/text.txt", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', '\n'}) &&
              put(dir + "/cut.ppm", std::vector<uint8_t>(c1.begin(), c1.begin() + 40)) &&
              put(dir + "/existing.png", std::vector<uint8_t>(old.begin(), old.end())) &&
              put(dir + "/existing.ppm", std::vector<uint8_t>(old.begin(), old.end())) &&
              headerFixtures(dir);
    // XWD inputs come from the module itself: a whole one and one cut short in its pixels.
    const xwdhost::Status st =
        xwdhost::save(dir + "/img.xwd", makeImage(Kind::Colour, 37, 19), FORMAT_XWD_X11, 24);
    if (!st.ok()) std::fprintf(stderr, "img.xwd: %s\n", xwdhost::describe(st).c_str());
    std::vector<uint8_t> xwd;
    ok = ok && st.ok() && xwdhost::readFile(dir + "/img.xwd", xwd).ok() &&
         put(dir + "/cut.xwd", std::vector<uint8_t>(xwd.begin(), xwd.begin() + std::ptrdiff_t(xwd.size() * 2 / 3))) &&
         put(dir + "/we\"ird\\name.xwd", xwd);
    return ok ? 0 : 1;
}
