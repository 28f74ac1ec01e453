// The benchmark inputs: synthetic XWD files of the layouts that hosts meet, written once into a
// scratch folder, and the prepared rows that the save benchmarks hand to fltSave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xwd_builder.h"

namespace xwdbench {

enum class Layout {
    Z32Lsb,     // X11 ZPixmap, 32 bits per pixel, x86 byte order (depth 24, TrueColor)
    Z32Msb,     // the same with byte_order MSBFirst
    Z16,        // 16-bit 5-6-5 TrueColor, LSBFirst
    Z16x555,    // 16-bit 5-5-5 TrueColor (depth 15), LSBFirst
    Z8,         // 8-bit PseudoColor with a 256-entry colour map
    Z4,         // 4-bit PseudoColor with a 16-entry colour map, LSBFirst (leftmost in the low nibble)
    Z1,         // 1-bit ZPixmap, LSBFirst bit and byte order, unit 32, pad 32
    XY8,        // XYPixmap, 8 planes, most significant plane first
    XY24,       // XYPixmap, 24 planes, TrueColor
    X10Z8,      // X10 ZFormat, 8 planes, 256-entry colour map
};

struct LoadCase {
    std::string name;
    std::string description;
    Layout layout = Layout::Z32Lsb;
    uint32_t width = 0;
    uint32_t height = 0;
    double goal = 0;  // minimum ratio to the baseline; 0 when the case has none
    // Layouts whose delivered rows are not the file's lines (16-bit, 1-bit, 4-bit, XY) are also
    // measured against a floor of their own: a read of the file's bytes plus a write of the
    // delivered bytes. floorGoal is the minimum ratio to that floor; 0 when the case has none.
    bool expanding = false;
    double floorGoal = 0;

    // Filled by prepareLoadCase.
    uint32_t depth = 0;
    uint32_t lineLength = 0;  // bytes of one file line (a plane row for XY layouts)
    uint32_t lineCount = 0;   // lines in the file (planes x height for XY layouts)
    uint64_t dataOffset = 0;
    uint64_t fileSize = 0;
    uint32_t outBits = 0;     // bits per pixel of a delivered row (what fltInfo announces)
    uint32_t outStride = 0;   // bytes of a delivered row
    std::string path;
};

struct SaveCase {
    std::string name;
    std::string description;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bits = 0;  // 1, 8 or 32

    // Filled by prepareSaveCase.
    uint32_t stride = 0;      // bytes of one prepared row
    uint32_t colourCount = 0; // colour entries in the saved file
    uint64_t fileSize = 0;    // bytes of the saved file
    std::string path;         // where the benchmark saves
    std::vector<uint8_t> rows;           // height x stride prepared rows
    uint8_t colours[256][4] = {};        // blue, green, red, 0
};

// The default cases at `size` x `size` (4096 unless asked otherwise), with one case of twice
// that size and the narrow-tall 1-bit case.
std::vector<LoadCase> loadCases(uint32_t size);
std::vector<SaveCase> saveCases(uint32_t size);

// Works out the geometry of a case and its path in `dir`.
void prepareLoadCase(LoadCase& c, const std::string& dir);
// Writes the file unless one of the right size is there already. False when it cannot be
// written.
bool writeLoadCase(const LoadCase& c);

// The row that fltLoad must deliver for image row y, outStride bytes.
void expectedRow(const LoadCase& c, uint32_t y, uint8_t* out);

// Fills the prepared rows and colours of a save case and its path in `dir`.
void prepareSaveCase(SaveCase& c, const std::string& dir);

// The pixel values of the synthetic images: a cheap hash of the position.
inline uint32_t pixelValue(uint32_t x, uint32_t y) {
    uint32_t h = x * 0x9E3779B1u + y * 0x7F4A7C15u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Bytes of a row of `width` pixels of `bits`, padded to 32-bit units.
inline uint32_t paddedRow(uint32_t width, uint32_t bits) {
    return static_cast<uint32_t>(((uint64_t{width} * bits + 31) / 32) * 4);
}

}  // namespace xwdbench
