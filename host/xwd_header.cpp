/*
 * Turns the opening bytes of an X11 or X10 window dump into a list of field values plus a window
 * name, and derives sizes and readable words from that list. Bytes come through the kernel's file
 * calls into a fixed buffer; the signature check picks the generation, and the parser then walks
 * that generation's field table. The size and naming functions look values up by field id and
 * branch on the stored generation, because the same field number can mean different things in the
 * two layouts. They therefore need a header that was parsed successfully.
 */
#include "xwdhost/xwd_header.h"

#include <algorithm>
#include <cstring>

#include "xwdfilter/kernel.h"
#include "xwdfilter/kernel_extras.h"

namespace xwdhost {
namespace {

// Fixed part in bytes: X11 has 25 words of 4, so 100; X10 has 7 words of 4 and 6 half-words of 2,
// so 28 + 12 = 40.
constexpr size_t kX11Fixed = 100, kX10Fixed = 40;

using F = XwdFieldId;

// The one table of field names, in XwdFieldId's order.
const char* const kFieldNames[] = {
    "header_size", "file_version", "pixmap_format", "pixmap_depth", "pixmap_width",
    "pixmap_height", "xoffset", "byte_order", "bitmap_unit", "bitmap_bit_order", "bitmap_pad",
    "bits_per_pixel", "bytes_per_line", "visual_class", "red_mask", "green_mask", "blue_mask",
    "bits_per_rgb", "colormap_entries", "ncolors", "window_width", "window_height", "window_x",
    "window_y", "window_bdrwidth", "display_type", "display_planes", "window_ncolors"};
// Catches a missing or extra name, but not two names swapped: the order must be kept by hand.
static_assert(sizeof kFieldNames / sizeof kFieldNames[0] == size_t(F::WindowNcolors) + 1,
              "a name for every field");

// The fields in file order: X11's 32-bit words; X10's 32-bit words, then its 16-bit ones.
const F kX11Fields[] = {
    F::HeaderSize, F::FileVersion, F::PixmapFormat, F::PixmapDepth, F::PixmapWidth,
    F::PixmapHeight, F::Xoffset, F::ByteOrder, F::BitmapUnit, F::BitmapBitOrder, F::BitmapPad,
    F::BitsPerPixel, F::BytesPerLine, F::VisualClass, F::RedMask, F::GreenMask, F::BlueMask,
    F::BitsPerRgb, F::ColormapEntries, F::Ncolors, F::WindowWidth, F::WindowHeight, F::WindowX,
    F::WindowY, F::WindowBdrwidth};
const F kX10Fields32[] = {F::HeaderSize, F::FileVersion, F::DisplayType, F::DisplayPlanes,
                          F::PixmapFormat, F::PixmapWidth, F::PixmapHeight};
// WindowNcolors must stay last: the parser reads entry 5 separately, as a signed value.
const F kX10Fields16[] = {F::WindowWidth, F::WindowHeight, F::WindowX, F::WindowY,
                          F::WindowBdrwidth, F::WindowNcolors};

// Assembles the value byte by byte, so neither the host's byte order nor alignment matters. Each
// byte is widened before its shift, since a promoted int could not hold 0x80 << 24.
uint32_t big32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t big16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

std::string unknown(int64_t v) { return "unknown " + std::to_string(v); }

}  // namespace

// Returns 11, 10 or 0. Requiring size to cover the fixed part also lets the parser subtract that
// part from header_size without wrapping.
int xwdSignature(const uint8_t* d, size_t n) {
    if (n < 8) return 0;
    const uint32_t size = big32(d), version = big32(d + 4);
    if (size >= kX11Fixed && version == 7) return 11;
    if (size >= kX10Fixed && version == 6) return 10;
    return 0;
}

// The id indexes the table unchecked, so it must be a real enumerator.
const char* xwdFieldName(XwdFieldId id) { return kFieldNames[size_t(id)]; }

// A field the generation lacks reads as 0, the same as a stored zero.
int64_t XwdHeader::get(XwdFieldId id) const {
    for (const XwdField& f : fields)
        if (f.id == id) return f.value;
    return 0;
}

uint64_t XwdHeader::dataBytes() const {
    const uint64_t height = uint64_t(get(F::PixmapHeight));
    if (generation == 11) return height * uint64_t(get(F::BytesPerLine));
    if (generation == 10) {
        const uint64_t bits = uint64_t(get(F::PixmapWidth)) * uint64_t(get(F::DisplayPlanes));
        // Rounds a row up to whole 32-bit units: 33 bits give (33 + 31) / 32 = 2 units, 8 bytes.
        return (bits + 31) / 32 * 4 * height;
    }
    return 0;
}

// Unlike dataBytes, takes the pixmap format into account: X11 format 1 stores a full set of rows
// for each plane of its depth.
uint64_t XwdHeader::imageBytes() const {
    const uint64_t height = uint64_t(get(XwdFieldId::PixmapHeight));
    if (generation == 11) {
        const uint64_t planes = get(XwdFieldId::PixmapFormat) == 1 ? uint64_t(get(XwdFieldId::PixmapDepth)) : 1;
        return uint64_t(get(XwdFieldId::BytesPerLine)) * height * planes;
    }
    if (generation == 10) {
        const uint64_t width = uint64_t(get(XwdFieldId::PixmapWidth));
        const uint64_t planes = uint64_t(get(XwdFieldId::DisplayPlanes));
        // In X10, format 1 packs a pixel's planes together and pads once a row; otherwise each
        // plane's row is padded separately. For width 10 and 4 planes, a row takes 8 bytes packed
        // but 4 x 4 = 16 by planes.
        if (get(XwdFieldId::PixmapFormat) == 1) return (width * planes + 31) / 32 * 4 * height;
        return (width + 31) / 32 * 4 * height * planes;
    }
    return 0;
}

int64_t XwdHeader::fileBitsPerPixel() const {
    if (generation == 11) {
        const int64_t format = get(XwdFieldId::PixmapFormat);
        return format == 2 ? get(XwdFieldId::BitsPerPixel) : format == 1 ? get(XwdFieldId::PixmapDepth) : 1;
    }
    return generation == 10 ? get(XwdFieldId::DisplayPlanes) : 0;
}

bool parseXwdHeader(const uint8_t* d, size_t n, XwdHeader& out) {
    out = XwdHeader{};
    const int generation = xwdSignature(d, n);
    const size_t fixed = generation == 11 ? kX11Fixed : kX10Fixed;
    // Every fixed-offset read below relies on this length check, as does the subtraction n -
    // fixed.
    if (generation == 0 || n < fixed) return false;
    out.generation = generation;
    if (generation == 11) {
        for (size_t i = 0; i < 25; ++i) out.fields.push_back({kX11Fields[i], big32(d + 4 * i)});
    } else {
        for (size_t i = 0; i < 7; ++i) out.fields.push_back({kX10Fields32[i], big32(d + 4 * i)});
        // The half-words start at byte 28, after seven 4-byte words; the sixth is therefore at 28
        // + 10 = 38.
        for (size_t i = 0; i < 5; ++i) out.fields.push_back({kX10Fields16[i], big16(d + 28 + 2 * i)});
        // Sign-extended, so 0xFFFF is kept as -1, which noMemoryCause looks for.
        out.fields.push_back({kX10Fields16[5], int16_t(big16(d + 38))});
    }
    // The name fills header_size past the fixed part, up to its first zero byte.
    const uint64_t nameRoom = big32(d) - fixed;
    const size_t have = n - fixed;
    // The search stays within the header, the bytes at hand and the cap. With header_size 107 and
    // all 107 bytes present, span is 7, and "xclock" with its zero gives length 6.
    const size_t span = size_t(std::min<uint64_t>({nameRoom, uint64_t(have), uint64_t(kWindowNameCap)}));
    const uint8_t* name = d + fixed;
    const void* zero = std::memchr(name, 0, span);
    const size_t length = zero ? size_t(static_cast<const uint8_t*>(zero) - name) : span;
    out.windowName.assign(reinterpret_cast<const char*>(name), length);
    // Set only when both the header and the data run past the cap with no zero found; a name that
    // merely stops where the data ends is not marked.
    out.windowNameCut = !zero && nameRoom > kWindowNameCap && have > kWindowNameCap;
    return true;
}

Status readXwdHeader(const std::string& kernelName, XwdHeader& out) {
    out = XwdHeader{};
    const int32_t file = krnOpen(kernelName.c_str(), KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION);
    if (file < 0) return Status::fail(STATUS_OPEN_FAILED);
    // One more byte than the name's cap tells a name that goes on past it.
    uint8_t bytes[kX11Fixed + kWindowNameCap + 1];
    size_t got = 0;
    // Short reads are continued until the buffer is full. End of file and a read error both just
    // stop the loop, and the parser judges what arrived.
    while (got < sizeof bytes) {
        const int32_t n = krnRead(file, bytes + got, uint32_t(sizeof bytes - got));
        if (n <= 0) break;
        got += size_t(n);
    }
    // Must come before krnClose, as it needs an open handle; an input without a length gives -1.
    const int64_t length = krnFileLength(file);
    krnClose(file);
    if (!parseXwdHeader(bytes, got, out)) {
        const int generation = xwdSignature(bytes, got);
        // A recognised signature means the parse failed only because the fixed part is incomplete,
        // so this is a read failure, not a bad format.
        if (generation != 0)
            return Status::fail(STATUS_READ_FAILED,
                                "file ends early: " + std::to_string(got) + " of " +
                                    std::to_string(generation == 11 ? kX11Fixed : kX10Fixed) +
                                    " header bytes");
        if (got < 8)
            return Status::fail(STATUS_BAD_FORMAT, "not an XWD file (" + std::to_string(got) + " bytes)");
        return Status::fail(STATUS_BAD_FORMAT);
    }
    // Stored after the parse, which resets the whole of out.
    out.fileLength = length;
    return Status::success();
}

// The number depends on the generation: 1 is XYPixmap in X11 but ZFormat in X10. Values outside
// the known ones are shown as "unknown" with the number.
std::string pixmapFormatName(const XwdHeader& h) {
    const int64_t f = h.get(F::PixmapFormat);
    if (h.generation == 11) {
        static const char* const names[] = {"XYBitmap", "XYPixmap", "ZPixmap"};
        return f >= 0 && f <= 2 ? names[f] : unknown(f);
    }
    if (h.generation == 10) return f == 0 ? "XYFormat" : f == 1 ? "ZFormat" : unknown(f);
    return unknown(f);
}

std::string visualClassName(int64_t v) {
    static const char* const names[] = {"StaticGray", "GrayScale", "StaticColor",
                                        "PseudoColor", "TrueColor", "DirectColor"};
    return v >= 0 && v <= 5 ? names[v] : unknown(v);
}

std::string bitOrderName(int64_t v) { return v == 0 ? "LSBFirst" : v == 1 ? "MSBFirst" : unknown(v); }

// Opens and parses the file again to look for a negative X10 colour count, such as 0xFFFE read as
// -2. An empty string means no cause was found, or the header could not be read.
std::string noMemoryCause(const std::string& kernelName) {
    XwdHeader h;
    if (!readXwdHeader(kernelName, h).ok()) return {};
    if (h.generation == 10 && h.get(F::WindowNcolors) < 0)
        return "X10 colour count " + std::to_string(h.get(F::WindowNcolors)) + " is invalid";
    return {};
}

}  // namespace xwdhost
