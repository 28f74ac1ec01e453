// Builds XWD files byte by byte for tests: headers in the file's big-endian order, colour maps
// and image data, written to a temporary file that is removed with the builder's owner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_xwd {

struct X11Fields {
    uint32_t header_size = 101;
    uint32_t file_version = 7;
    uint32_t pixmap_format = 2;
    uint32_t pixmap_depth = 8;
    uint32_t pixmap_width = 4;
    uint32_t pixmap_height = 2;
    uint32_t xoffset = 0;
    uint32_t byte_order = 1;
    uint32_t bitmap_unit = 8;
    uint32_t bitmap_bit_order = 1;
    uint32_t bitmap_pad = 8;
    uint32_t bits_per_pixel = 8;
    uint32_t bytes_per_line = 4;
    uint32_t visual_class = 3;
    uint32_t red_mask = 0;
    uint32_t green_mask = 0;
    uint32_t blue_mask = 0;
    uint32_t bits_per_rgb = 8;
    uint32_t colormap_entries = 0;
    uint32_t ncolors = 0;
    uint32_t window_width = 4;
    uint32_t window_height = 2;
    uint32_t window_x = 0;
    uint32_t window_y = 0;
    uint32_t window_bdrwidth = 0;
};

struct X10Fields {
    uint32_t header_size = 40;
    uint32_t file_version = 6;
    uint32_t display_type = 3;
    uint32_t display_planes = 8;
    uint32_t pixmap_format = 1;
    uint32_t pixmap_width = 4;
    uint32_t pixmap_height = 2;
    uint16_t window_width = 4;
    uint16_t window_height = 2;
    uint16_t window_x = 0;
    uint16_t window_y = 0;
    uint16_t window_bdrwidth = 0;
    int16_t window_ncolors = 0;
};

struct Rgb {
    uint16_t red, green, blue;
};

using Bytes = std::vector<uint8_t>;

void putBig32(Bytes& out, uint32_t v);
void putBig16(Bytes& out, uint16_t v);

// The 100-byte header followed by header_size - 100 zero bytes (the window name).
Bytes x11Header(const X11Fields& f);
Bytes x10Header(const X10Fields& f);
Bytes x11ColourMap(const std::vector<Rgb>& colours);
Bytes x10ColourMap(const std::vector<Rgb>& colours);

// A grey ramp colour map: entry i has every component i * 0x0101 (scaled to count entries).
std::vector<Rgb> greyRamp(uint32_t count);

// A file in a temporary folder; removed when the object goes.
class TempFile {
public:
    explicit TempFile(const Bytes& contents, const std::string& suffix = ".xwd");
    explicit TempFile(const std::string& suffix = ".xwd");  // a name only, no file yet
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    const char* c_str() const { return path_.c_str(); }
    Bytes read() const;

private:
    std::string path_;
};

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& contents);

}  // namespace testing_xwd
