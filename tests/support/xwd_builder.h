// Builds XWD files byte by byte for the tests and benchmarks: headers in the file's big-endian
// order, colour maps and image data, written to a temporary file that is removed with its owner,
// or line by line for files larger than memory.
#pragma once

#include <cstdint>
#include <functional>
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
    std::string window_name;  // after the 100 bytes, within header_size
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
    std::string window_name;  // after the 40 bytes, within header_size
};

struct Rgb {
    uint16_t red, green, blue;
};

using Bytes = std::vector<uint8_t>;

void putBig32(Bytes& out, uint32_t v);
void putBig16(Bytes& out, uint16_t v);

// The 100-byte (X10: 40-byte) header followed by the window name and zeros up to header_size.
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

// X11 ZPixmap, 32 bits a pixel (depth 24, TrueColor, LSBFirst): pixel x of row y is blue
// x + y, green 7 * x, red `red`.
Bytes colourFile(uint32_t width, uint32_t height, uint8_t red);

// How a program replaces a file: a new file renamed over the path, or the same file truncated
// and written again.
enum class Swap { RenameOver, WriteInto };
// Puts `bytes` at `path` so; false when the rename failed.
bool replaceFile(const std::string& path, const Bytes& bytes, Swap how);

// Fills line `index` (0 to lineCount - 1) of the image data, `length` bytes.
using LineSource = std::function<void(uint32_t index, uint8_t* line, uint32_t length)>;
// Writes `head`, then `lineCount` lines of `lineLength` bytes from `fill`, and flushes the file
// to the disk; false (errno set by the C library) when it cannot be written.
bool writeLines(const std::string& path, const Bytes& head, uint32_t lineLength,
                uint32_t lineCount, const LineSource& fill);
// True when `path` exists, has `size` bytes and begins with `head`: a file written earlier from
// the same description.
bool sameFile(const std::string& path, const Bytes& head, uint64_t size);

}  // namespace testing_xwd
