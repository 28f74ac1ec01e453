// The fixed header of an XWD file read field by field, for display only: what `xwud
// -dumpheader`-style listings show (depth, formats, byte orders, visual, window name). Decoding
// is the module's; this reader validates nothing beyond what it needs to show the fields, reads
// a bounded number of bytes and allocates nothing sized by the header beyond the window name's
// small cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xwdhost/status.h"

namespace xwdhost {

// Bytes of the window name kept (it stands between the fixed header and header_size).
constexpr size_t kWindowNameCap = 256;

// Every field of the two fixed headers; a field both generations have is one entry.
enum class XwdFieldId : uint8_t {
    HeaderSize, FileVersion, PixmapFormat, PixmapDepth, PixmapWidth, PixmapHeight, Xoffset,
    ByteOrder, BitmapUnit, BitmapBitOrder, BitmapPad, BitsPerPixel, BytesPerLine, VisualClass,
    RedMask, GreenMask, BlueMask, BitsPerRgb, ColormapEntries, Ncolors, WindowWidth,
    WindowHeight, WindowX, WindowY, WindowBdrwidth,
    DisplayType, DisplayPlanes, WindowNcolors,  // X10 only
};

// The field's name in the XWD headers, as `xwdtool info` shows it in text and JSON
// (pixmap_depth, window_ncolors, ...).
const char* xwdFieldName(XwdFieldId id);

struct XwdField {
    XwdFieldId id;
    int64_t value;  // as stored: unsigned 32 or 16 bits; X10's window_ncolors signed 16 bits
    const char* name() const { return xwdFieldName(id); }
};

struct XwdHeader {
    int generation = 0;              // 11 (file_version 7), 10 (file_version 6)
    std::vector<XwdField> fields;    // every field of the fixed header, in file order
    std::string windowName;          // up to the first zero byte, at most kWindowNameCap bytes
    bool windowNameCut = false;      // the name goes on past kWindowNameCap
    int64_t fileLength = -1;         // bytes in the file; -1 when unknown

    // The field's value; 0 when this generation has none.
    int64_t get(XwdFieldId id) const;
    // Bytes of image data by the module's own formula for its data size, in 64 bits: X11
    // pixmap_height x bytes_per_line; X10 one row filled to 32-bit units x pixmap_height.
    uint64_t dataBytes() const;
    // The image data as the file lays it out, in 64 bits: X11 bytes_per_line x pixmap_height,
    // times pixmap_depth planes for XYPixmap; X10 rows of width x planes bits (ZFormat) or
    // `planes` planes of 1-bit rows (XYFormat), each row filled to 32-bit units.
    uint64_t imageBytes() const;
    // Bits a pixel takes in the file: X11 ZPixmap bits_per_pixel, XYPixmap pixmap_depth (a bit
    // in each plane), XYBitmap 1; X10 display_planes.
    int64_t fileBitsPerPixel() const;
};

// The module's signature test on a file's first bytes: 11 (X11), 10 (X10) or 0 (neither).
int xwdSignature(const uint8_t* data, size_t size);

// The header in `data` (the file's first bytes). False when they carry no XWD signature or end
// before the fixed header does; the window name is what of it `data` holds.
bool parseXwdHeader(const uint8_t* data, size_t size, XwdHeader& out);

// The header of the XWD file `kernelName` (a path or a kernel memory file), read through the
// kernel. Fails with STATUS_OPEN_FAILED when it cannot be opened; STATUS_BAD_FORMAT "not an XWD
// file (N bytes)" for a file too short for the signature; STATUS_BAD_FORMAT for no signature;
// STATUS_READ_FAILED "file ends early: N of M header bytes" for a fixed header cut short.
Status readXwdHeader(const std::string& kernelName, XwdHeader& out);

// Names of the header's coded values: pixmap_format (ZPixmap, XYPixmap, XYBitmap; X10
// ZFormat, XYFormat), visual_class (StaticGray ... DirectColor), byte_order and
// bitmap_bit_order (LSBFirst, MSBFirst); "unknown N" for other values.
std::string pixmapFormatName(const XwdHeader& header);
std::string visualClassName(int64_t visualClass);
std::string bitOrderName(int64_t order);

// For a load the module refused with STATUS_NO_MEMORY: the real cause in words when the header
// shows one (an X10 colour count below zero, which no colour map can hold); empty otherwise.
std::string noMemoryCause(const std::string& kernelName);

}  // namespace xwdhost
