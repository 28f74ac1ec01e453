/*
 * Builds X11 and X10 window dump files byte by byte and writes them to disk. The head functions
 * lay out the fixed header, the NUL-terminated window name and the colour table in a vector;
 * writeX11 and writeX10 hand that to writeFile, which appends the image lines that the ImageData
 * callback generates. The data offset functions compute the same head length by arithmetic, so a
 * layout change has to be made in both places. sameFile checks whether a file on disk already
 * matches a given head and total size.
 */
#include "xwd_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace xwdbench {

namespace {

// These must equal what the head functions emit: 25 words of 4 bytes make 100 for X11; 7 words of
// 4 and 6 halves of 2 make 40 for X10.
constexpr uint32_t kX11FixedHeader = 100;
constexpr uint32_t kX10FixedHeader = 40;
constexpr uint32_t kX11Entry = 12;
constexpr uint32_t kX10Entry = 8;

// Shifting puts the most significant byte first whatever the host's byte order: 100 becomes 00 00
// 00 64 in hex.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Only the low 16 bits are kept, so 65536 would be stored as 0.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// An empty name still yields one byte, the terminator, which the + 1 in the size sums accounts
// for.
void putName(std::vector<uint8_t>& out, const std::string& name) {
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
}

// Closes the file on the early failure returns, where the result of fclose no longer matters.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};

// Writes the prepared header bytes, then the image lines through a large buffer.
bool writeFile(const std::string& path, const std::vector<uint8_t>& head, const ImageData& data) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    if (!head.empty() && std::fwrite(head.data(), 1, head.size(), file.get()) != head.size())
        return false;
    // Lines are gathered into blocks of about 4 MiB so that narrow images do not cost a call
    // of the C library per line.
    const size_t perBlock =
        data.lineLength == 0 ? 1 : std::max<size_t>(1, (size_t{4} << 20) / data.lineLength);
    std::vector<uint8_t> block(perBlock * data.lineLength);
    uint32_t index = 0;
    while (index < data.lineCount) {
        size_t used = 0;
        for (size_t k = 0; k < perBlock && index < data.lineCount; ++k, ++index) {
            // The callback has to fill all lineLength bytes, because the block is reused and would
            // otherwise carry bytes of earlier lines.
            data.fill(index, block.data() + used, data.lineLength);
            used += data.lineLength;
        }
        // The last block may be partly filled, hence used and not block.size().
        if (std::fwrite(block.data(), 1, used, file.get()) != used) return false;
    }
    // Flushed to the disk, so that write-back does not run while the benchmarks do.
    if (std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0) return false;
    // Ownership is given up so that fclose runs once and its result, which can report a late write
    // error, reaches the caller.
    std::FILE* f = file.release();
    return std::fclose(f) == 0;
}

}  // namespace

// A 3-character name and 256 colours give 100 + 4 + 3072 = 3176.
uint64_t x11DataOffset(const X11Fields& f, size_t colourCount) {
    return kX11FixedHeader + f.windowName.size() + 1 + uint64_t{kX11Entry} * colourCount;
}

uint64_t x10DataOffset(const X10Fields& f, size_t colourCount) {
    return kX10FixedHeader + f.windowName.size() + 1 + uint64_t{kX10Entry} * colourCount;
}

std::vector<uint8_t> x11Head(const X11Fields& f, const std::vector<Colour>& colours) {
    std::vector<uint8_t> head;
    // The size stored in the header covers the name and its terminator but not the colour table
    // that follows.
    const auto headerSize = static_cast<uint32_t>(kX11FixedHeader + f.windowName.size() + 1);
    put32(head, headerSize);
    put32(head, 7);  // file version
    put32(head, f.pixmapFormat);
    put32(head, f.depth);
    put32(head, f.width);
    put32(head, f.height);
    put32(head, f.xoffset);
    put32(head, f.byteOrder);
    put32(head, f.bitmapUnit);
    put32(head, f.bitOrder);
    put32(head, f.bitmapPad);
    put32(head, f.bitsPerPixel);
    put32(head, f.bytesPerLine);
    put32(head, f.visualClass);
    put32(head, f.redMask);
    put32(head, f.greenMask);
    put32(head, f.blueMask);
    put32(head, f.bitsPerRgb);
    put32(head, f.colormapEntries);
    put32(head, static_cast<uint32_t>(colours.size()));  // ncolors
    put32(head, f.width);                                // window width
    put32(head, f.height);                               // window height
    put32(head, 0);                                      // window x
    put32(head, 0);                                      // window y
    put32(head, 0);                                      // window border width
    putName(head, f.windowName);
    for (const Colour& c : colours) {
        put32(head, c.pixel);
        put16(head, c.red);
        put16(head, c.green);
        put16(head, c.blue);
        head.push_back(7);  // flags: red, green and blue
        head.push_back(0);
    }
    return head;
}

bool writeX11(const std::string& path, const X11Fields& f, const std::vector<Colour>& colours,
              const ImageData& data) {
    return writeFile(path, x11Head(f, colours), data);
}

std::vector<uint8_t> x10Head(const X10Fields& f, const std::vector<Colour>& colours) {
    std::vector<uint8_t> head;
    const auto headerSize = static_cast<uint32_t>(kX10FixedHeader + f.windowName.size() + 1);
    put32(head, headerSize);
    put32(head, 6);  // file version
    put32(head, f.displayType);
    put32(head, f.displayPlanes);
    put32(head, f.pixmapFormat);
    put32(head, f.width);
    put32(head, f.height);
    put16(head, f.width);   // window width
    put16(head, f.height);  // window height
    put16(head, 0);         // window x
    put16(head, 0);         // window y
    put16(head, 0);         // window border width
    put16(head, static_cast<uint32_t>(colours.size()));
    putName(head, f.windowName);
    for (const Colour& c : colours) {
        // An X10 entry has a 16-bit pixel and no flags or padding, which makes it 8 bytes against
        // 12 for X11.
        put16(head, c.pixel);
        put16(head, c.red);
        put16(head, c.green);
        put16(head, c.blue);
    }
    return head;
}

bool writeX10(const std::string& path, const X10Fields& f, const std::vector<Colour>& colours,
              const ImageData& data) {
    return writeFile(path, x10Head(f, colours), data);
}

// The image lines are not compared, only the head and the length; a file cut short after its head
// fails on the length.
bool sameFile(const std::string& path, const std::vector<uint8_t>& head, uint64_t size) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    std::vector<uint8_t> start(head.size());
    if (std::fread(start.data(), 1, start.size(), file.get()) != start.size() || start != head)
        return false;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
    const long end = std::ftell(file.get());
    // The sign is tested before the cast, since ftell reports failure as -1.
    return end >= 0 && static_cast<uint64_t>(end) == size;
}

}  // namespace xwdbench
