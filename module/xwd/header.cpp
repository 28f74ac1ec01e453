/*
 * Tells the two XWD generations apart, reads their headers and checks the fields. The signature is
 * judged from raw big-endian bytes, while the validators expect a header already converted to host
 * order. The four conversions share one routine and differ only in their lists of byte groups,
 * which must match the structs in field width and order.
 */
#include "xwd/header.h"

#include <cstring>

#include "kernel/kernel_io.h"

namespace xwd {

namespace {

// Reverses `groups` groups of `width` bytes, starting at `from`, reading from `copy`.
void reverseGroups(uint8_t* record, const uint8_t* copy, uint32_t from, uint32_t groups,
                   uint32_t width) {
    // Reading from the copy matters, because the first half of a group is overwritten before the
    // second half is filled from it. With from 0 and width 4, group 1 has base 4, and its byte 4
    // takes copy byte 7.
    for (uint32_t g = 0; g < groups; ++g) {
        const uint32_t base = from + g * width;
        for (uint32_t k = 0; k < width; ++k) record[base + k] = copy[base + width - 1 - k];
    }
}

struct GroupRun {
    uint32_t from;
    uint32_t groups;
    uint32_t width;
};

// Shared body of the four conversions: take a working copy, then write the record back from
// it with every listed run of groups reversed. Bytes outside the runs stay as they are.
int32_t convertThroughCopy(uint8_t* record, uint32_t size, const GroupRun* runs,
                           uint32_t runCount) {
    auto* copy = static_cast<uint8_t*>(krnAlloc(size));
    if (copy == nullptr) return STATUS_NO_MEMORY;
    std::memcpy(copy, record, size);
    for (uint32_t r = 0; r < runCount; ++r)
        reverseGroups(record, copy, runs[r].from, runs[r].groups, runs[r].width);
    krnFree(copy);
    return STATUS_SUCCESS;
}

uint32_t bigEndian32(const uint8_t* p) {
    // Each of the upper bytes is widened before its shift; as a plain int, a first byte of 0x80 or
    // more would not fit after a shift by 24. Bytes 00 00 00 65 (hex) give 101.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

Generation checkSignature(const uint8_t first8[8]) {
    const uint32_t headerSize = bigEndian32(first8);
    const uint32_t version = bigEndian32(first8 + 4);
    // The size is a lower bound, since a window name may follow the fixed part: 101 with version 7
    // is X11, but 99 with version 7 is neither generation.
    if (headerSize >= X11_HEADER_SIZE && version == X11_VERSION) return Generation::X11;
    if (headerSize >= X10_HEADER_SIZE && version == X10_VERSION) return Generation::X10;
    return Generation::None;
}

int32_t readSignature(int32_t file, Generation* generation) {
    uint8_t first8[8];
    seekTo(file, 0);
    // A failed read returns before the generation is set, whereas an unknown signature sets it to
    // None.
    if (readExact(file, first8, 4) != STATUS_SUCCESS || readExact(file, first8 + 4, 4) != STATUS_SUCCESS)
        return STATUS_READ_FAILED;
    *generation = checkSignature(first8);
    return *generation == Generation::None ? STATUS_BAD_FORMAT : STATUS_SUCCESS;
}

int32_t convertX11Header(uint8_t* header) {
    const GroupRun runs[] = {{0, 25, 4}};
    return convertThroughCopy(header, X11_HEADER_SIZE, runs, 1);
}

int32_t convertX10Header(uint8_t* header) {
    // Seven 32-bit fields fill bytes 0 to 27 and six 16-bit fields bytes 28 to 39.
    const GroupRun runs[] = {{0, 7, 4}, {28, 6, 2}};
    return convertThroughCopy(header, X10_HEADER_SIZE, runs, 2);
}

int32_t convertX11Entry(uint8_t* entry) {
    const GroupRun runs[] = {{0, 1, 4}, {4, 3, 2}};  // flags and pad are single bytes
    return convertThroughCopy(entry, X11_ENTRY_SIZE, runs, 2);
}

int32_t convertX10Entry(uint8_t* entry) {
    const GroupRun runs[] = {{0, 4, 2}};
    return convertThroughCopy(entry, X10_ENTRY_SIZE, runs, 1);
}

X11Header x11HeaderFrom(const uint8_t* buffer) {
    X11Header header;
    std::memcpy(&header, buffer, sizeof header);
    return header;
}

X10Header x10HeaderFrom(const uint8_t* buffer) {
    X10Header header;
    std::memcpy(&header, buffer, sizeof header);
    return header;
}

Refusal validateX11Header(const X11Header& h) {
    // Depth 8 still has the limit of 256 entries; depth 9 and above get 4096.
    const uint32_t maxColours =
        h.pixmap_depth > 8 ? MAX_COLOURS_HIGH_DEPTH : MAX_COLOURS_LOW_DEPTH;
    if (h.header_size < X11_HEADER_SIZE) return Refusal::HeaderSize;
    if (h.file_version != X11_VERSION) return Refusal::FileVersion;
    if (h.bytes_per_line == 0) return Refusal::ZeroBytesPerLine;
    if (h.pixmap_width == 0) return Refusal::NoWidth;
    if (h.pixmap_height == 0) return Refusal::NoHeight;
    if (h.ncolors > maxColours) return Refusal::TooManyColours;
    if (h.bitmap_pad != 8 && h.bitmap_pad != 16 && h.bitmap_pad != 32) return Refusal::BitmapPad;
    if (h.pixmap_format > Z_PIXMAP) return Refusal::PixmapFormat;
    return Refusal::None;
}

Refusal validateX10Header(const X10Header& h) {
    const auto planes = static_cast<int32_t>(h.display_planes);
    if (h.header_size < X10_HEADER_SIZE) return Refusal::HeaderSize;
    if (h.file_version != X10_VERSION) return Refusal::FileVersion;
    // A plane count below 1 cannot describe any pixel, so it is refused here.
    if (planes < 1 || planes > 8) return Refusal::DisplayPlanes;
    // Reading the size as signed lets one test refuse both zero and values of 2^31 or more, which
    // turn negative.
    if (static_cast<int32_t>(h.pixmap_width) < 1) return Refusal::NoWidth;
    if (static_cast<int32_t>(h.pixmap_height) < 1) return Refusal::NoHeight;
    if (h.window_ncolors > 256) return Refusal::TooManyColours;
    if (h.pixmap_format > X10_Z_FORMAT) return Refusal::PixmapFormat;
    return Refusal::None;
}

int32_t readHeader(uint8_t* buffer, uint32_t size, int32_t file) {
    seekTo(file, 0);
    int32_t status = readExact(file, buffer, size);
    if (status != STATUS_SUCCESS) return status;
    // The size alone picks the layout, so the two header sizes must stay different. Other sizes
    // are refused, though only after the read.
    if (size == X10_HEADER_SIZE) return convertX10Header(buffer);
    if (size == X11_HEADER_SIZE) return convertX11Header(buffer);
    return STATUS_BAD_FORMAT;
}

}  // namespace xwd
