/*
 * Builds XWD headers and colour maps byte by byte and manages the temporary files that tests use.
 * The header builders write the fields as given, without checking them, so a test can describe a
 * malformed file as easily as a good one. Numbers go through putBig32 and putBig16, which makes
 * the output big-endian on any machine. File access uses the standard streams.
 */
#include "xwd_builder.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace testing_xwd {

void putBig32(Bytes& out, uint32_t v) {
    // s is signed so that the loop can end at -8. 0x01020304 is appended as 01, 02, 03, 04.
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void putBig16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

Bytes x11Header(const X11Fields& f) {
    Bytes out;
    for (uint32_t v : {f.header_size, f.file_version, f.pixmap_format, f.pixmap_depth,
                       f.pixmap_width, f.pixmap_height, f.xoffset, f.byte_order, f.bitmap_unit,
                       f.bitmap_bit_order, f.bitmap_pad, f.bits_per_pixel, f.bytes_per_line,
                       f.visual_class, f.red_mask, f.green_mask, f.blue_mask, f.bits_per_rgb,
                       f.colormap_entries, f.ncolors, f.window_width, f.window_height,
                       f.window_x, f.window_y, f.window_bdrwidth})
        putBig32(out, v);
    // The 25 words take 100 bytes, and a larger header_size is filled up with zeros, which read as
    // an empty window name. A size of 100 or less still gives 100 bytes, and one of 100000 or more
    // stays in its field only, so a test can claim a huge header without allocating it.
    if (f.header_size > 100 && f.header_size < 100000) out.resize(f.header_size, 0);
    return out;
}

Bytes x10Header(const X10Fields& f) {
    Bytes out;
    for (uint32_t v : {f.header_size, f.file_version, f.display_type, f.display_planes,
                       f.pixmap_format, f.pixmap_width, f.pixmap_height})
        putBig32(out, v);
    // Six 16-bit fields bring the header to 40 bytes. The colour count is cut to its low 16 bits,
    // so 65536 is written as 0.
    for (uint16_t v : {f.window_width, f.window_height, f.window_x, f.window_y,
                       f.window_bdrwidth, static_cast<uint16_t>(f.window_ncolors)})
        putBig16(out, v);
    if (f.header_size > 40 && f.header_size < 100000) out.resize(f.header_size, 0);
    return out;
}

Bytes x11ColourMap(const std::vector<Rgb>& colours) {
    Bytes out;
    for (uint32_t i = 0; i < colours.size(); ++i) {
        putBig32(out, i);
        putBig16(out, colours[i].red);
        putBig16(out, colours[i].green);
        putBig16(out, colours[i].blue);
        out.push_back(7);
        out.push_back(0);
    }
    return out;
}

Bytes x10ColourMap(const std::vector<Rgb>& colours) {
    Bytes out;
    for (uint32_t i = 0; i < colours.size(); ++i) {
        putBig16(out, static_cast<uint16_t>(i));
        putBig16(out, colours[i].red);
        putBig16(out, colours[i].green);
        putBig16(out, colours[i].blue);
    }
    return out;
}

std::vector<Rgb> greyRamp(uint32_t count) {
    std::vector<Rgb> out;
    for (uint32_t i = 0; i < count; ++i) {
        // Scales to 0..255 and repeats the byte in both halves. With 4 colours, entry 1 is 255 / 3
        // = 85, or 0x5555, and the last is 0xFFFF. A single colour is black, which avoids dividing
        // by zero.
        const auto v = static_cast<uint16_t>(count > 1 ? (i * 255 / (count - 1)) * 0x0101 : 0);
        out.push_back({v, v, v});
    }
    return out;
}

namespace {
std::string uniqueName(const std::string& suffix) {
    static std::atomic<unsigned> counter{0};
    const char* dir = std::getenv("TMPDIR");
    std::string base = dir != nullptr ? dir : "/tmp";
    // The process id separates test programs that run at the same time, and the atomic counter
    // separates files within one of them.
    return base + "/xwdtest-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + suffix;
}
}  // namespace

TempFile::TempFile(const Bytes& contents, const std::string& suffix) : path_(uniqueName(suffix)) {
    writeFile(path_, contents);
}

// Only picks the name and creates nothing, so a test can tell whether the module made the file.
TempFile::TempFile(const std::string& suffix) : path_(uniqueName(suffix)) {}

// The result of remove is ignored, since the file may never have been created.
TempFile::~TempFile() { std::remove(path_.c_str()); }

Bytes TempFile::read() const { return readFile(path_); }

Bytes readFile(const std::string& path) {
    // A file that cannot be opened gives empty Bytes, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(contents.data()),
              static_cast<std::streamsize>(contents.size()));
}

}  // namespace testing_xwd
