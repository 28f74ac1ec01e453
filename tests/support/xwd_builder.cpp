/*
 * Assembles XWD headers, colour maps and pixels in memory and moves such byte strings to and from
 * disk. The header and map functions append big-endian fields to a vector, and a caller joins
 * their results in file order: header, colour map, pixels. Small files go out whole through
 * writeFile, while writeLines asks a callback for the image a block at a time. Temporary names
 * come from one process-wide counter, the only state shared between calls.
 */
#include "xwd_builder.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace testing_xwd {

void putBig32(Bytes& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void putBig16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

namespace {
// The window name and zeros from the fixed part's end up to header_size (a size the tests
// make absurd is left at the fixed part).
void putName(Bytes& out, const std::string& name, uint32_t fixed, uint32_t headerSize) {
    // `out` must hold just the fixed part, since resize counts from its start. A long name is cut
    // to fit and then has no closing zero: with header_size 101 and fixed 100, only its first
    // character is kept.
    if (headerSize <= fixed || headerSize >= 100000) return;
    out.insert(out.end(), name.begin(), name.begin() + std::min<size_t>(name.size(), headerSize - fixed));
    out.resize(headerSize, 0);
}
}  // namespace

Bytes x11Header(const X11Fields& f) {
    Bytes out;
    // The list order is the file's field order; 25 words of 4 bytes make the 100 bytes that
    // putName is told of.
    for (uint32_t v : {f.header_size, f.file_version, f.pixmap_format, f.pixmap_depth,
                       f.pixmap_width, f.pixmap_height, f.xoffset, f.byte_order, f.bitmap_unit,
                       f.bitmap_bit_order, f.bitmap_pad, f.bits_per_pixel, f.bytes_per_line,
                       f.visual_class, f.red_mask, f.green_mask, f.blue_mask, f.bits_per_rgb,
                       f.colormap_entries, f.ncolors, f.window_width, f.window_height,
                       f.window_x, f.window_y, f.window_bdrwidth})
        putBig32(out, v);
    putName(out, f.window_name, 100, f.header_size);
    return out;
}

Bytes x10Header(const X10Fields& f) {
    Bytes out;
    for (uint32_t v : {f.header_size, f.file_version, f.display_type, f.display_planes,
                       f.pixmap_format, f.pixmap_width, f.pixmap_height})
        putBig32(out, v);
    // Seven 4-byte words and these six 2-byte ones make 40 bytes. The cast gives the list a single
    // type and keeps the bits, so -1 is written as 0xFFFF.
    for (uint16_t v : {f.window_width, f.window_height, f.window_x, f.window_y,
                       f.window_bdrwidth, static_cast<uint16_t>(f.window_ncolors)})
        putBig16(out, v);
    putName(out, f.window_name, 40, f.header_size);
    return out;
}

Bytes x11ColourMap(const std::vector<Rgb>& colours) {
    Bytes out;
    // Each entry takes 12 bytes: a 4-byte index, three 2-byte components and two single bytes.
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
    // Entries here are 8 bytes, with a 2-byte index and nothing after the components.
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
        // Multiplying by 0x0101 repeats the byte in both halves: with 16 entries, entry 5 is 5 *
        // 255 / 15 = 85, or 0x5555. A single entry is black, which avoids dividing by zero.
        const auto v = static_cast<uint16_t>(count > 1 ? (i * 255 / (count - 1)) * 0x0101 : 0);
        out.push_back({v, v, v});
    }
    return out;
}

namespace {
std::string uniqueName(const std::string& suffix) {
    // The process id keeps parallel test programs apart, and the atomic counter keeps calls and
    // threads within one program apart.
    static std::atomic<unsigned> counter{0};
    const char* dir = std::getenv("TMPDIR");
    std::string base = dir != nullptr ? dir : "/tmp";
    return base + "/xwdtest-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + suffix;
}
}  // namespace

TempFile::TempFile(const Bytes& contents, const std::string& suffix) : path_(uniqueName(suffix)) {
    writeFile(path_, contents);
}

TempFile::TempFile(const std::string& suffix) : path_(uniqueName(suffix)) {}

// The result is ignored, because a name-only object may never have had a file.
TempFile::~TempFile() { std::remove(path_.c_str()); }

Bytes TempFile::read() const { return readFile(path_); }

// A file that cannot be opened gives an empty result, just as an empty file does.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(contents.data()),
              static_cast<std::streamsize>(contents.size()));
}

namespace {
// Closes the file on every early return of the functions below.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
}  // namespace

bool writeLines(const std::string& path, const Bytes& head, uint32_t lineLength,
                uint32_t lineCount, const LineSource& fill) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    if (!head.empty() && std::fwrite(head.data(), 1, head.size(), file.get()) != head.size())
        return false;
    // Lines are gathered into blocks of about 4 MiB so that narrow images do not cost a call
    // of the C library per line.
    const size_t perBlock = lineLength == 0 ? 1 : std::max<size_t>(1, (size_t{4} << 20) / lineLength);
    Bytes block(perBlock * lineLength);
    uint32_t index = 0;
    while (index < lineCount) {
        size_t used = 0;
        for (size_t k = 0; k < perBlock && index < lineCount; ++k, ++index) {
            // The block is reused without clearing, so `fill` has to set all bytes of its line or
            // old ones are written again.
            fill(index, block.data() + used, lineLength);
            used += lineLength;
        }
        if (std::fwrite(block.data(), 1, used, file.get()) != used) return false;
    }
    // Flushed to the disk, so that write-back does not run while a benchmark does.
    if (std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0) return false;
    // Released so that the deleter does not close the file a second time, and closed by hand
    // because fclose can still report a write error.
    return std::fclose(file.release()) == 0;
}

// Compares only the beginning and the total length, `head` included in `size`; a difference in
// later bytes goes unnoticed.
bool sameFile(const std::string& path, const Bytes& head, uint64_t size) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    Bytes start(head.size());
    if (std::fread(start.data(), 1, start.size(), file.get()) != start.size() || start != head)
        return false;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
    const long end = std::ftell(file.get());
    return end >= 0 && static_cast<uint64_t>(end) == size;
}

Bytes colourFile(uint32_t width, uint32_t height, uint8_t red) {
    X11Fields f;
    f.pixmap_depth = 24;
    f.bits_per_pixel = 32;
    f.pixmap_width = f.window_width = width;
    f.pixmap_height = f.window_height = height;
    f.bytes_per_line = width * 4;
    f.byte_order = 0;
    f.bitmap_unit = 32;
    f.bitmap_pad = 32;
    f.visual_class = 4;
    f.red_mask = 0xff0000;
    f.green_mask = 0xff00;
    f.blue_mask = 0xff;
    Bytes file = x11Header(f);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Low byte first, to match byte_order 0 and the masks: blue, green, red, unused.
            // Values wrap at 256, so green at x = 40 is 280 - 256 = 24.
            const uint8_t px[4] = {uint8_t(x + y), uint8_t(7 * x), red, 0};
            file.insert(file.end(), px, px + 4);
        }
    return file;
}

bool replaceFile(const std::string& path, const Bytes& bytes, Swap how) {
    // A reader that already has the file open sees this change, whereas after a rename it keeps
    // the old contents.
    if (how == Swap::WriteInto) {
        writeFile(path, bytes);  // truncates and rewrites the same file
        return true;
    }
    // Placed beside the target because rename cannot cross file systems.
    const std::string fresh = path + ".new";
    writeFile(fresh, bytes);
    return std::rename(fresh.c_str(), path.c_str()) == 0;
}

}  // namespace testing_xwd
