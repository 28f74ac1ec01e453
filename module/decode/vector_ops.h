// Row operations that have vector versions: a portable loop, an SSE2 version (every x86-64
// CPU) and an AVX2 version (x86-64 ELF builds, used where the CPU has AVX2). The plain
// functions run the best version this CPU has; on ELF x86-64 the dynamic linker chooses it once,
// when it loads the code (an indirect function), so the module keeps no record of the choice.
// Builds without indirect functions (Windows) run the SSE2 version.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xwd {

// One complete set of the operations.
struct RowOps {
    const char* name;
    // Reverses the bit order of every byte.
    void (*reverseBits)(uint8_t* line, size_t length);
    // Reverses the bytes of every 32-bit pixel.
    void (*swapBytes32)(uint8_t* line, size_t pixels);
    // 16-bit pixels of 5-6-5 (green6) or 5-5-5 bits, blue in the low bits, in the file's byte
    // order, to 32-bit blue-green-red pixels with each field scaled to 8 bits, rounded.
    void (*mapRgb16)(const uint8_t* line, size_t width, bool msbBytes, bool green6, uint8_t* out);
    // Blocks of 128 pixels of an 8-plane image: bytes firstByte to firstByte + 16 x blocks of
    // eight plane rows (rows[k] giving bit k of each pixel) become 128 x blocks pixel bytes.
    // Rows are MSB-first, or LSB-first (leftmost pixel in bit 0) when lsbRows is set.
    void (*transposePlanes8)(uint8_t* const* rows, size_t firstByte, size_t blocks, bool lsbRows,
                             uint8_t* out);
    // The same for 24 planes (rows[0..7] blue, [8..15] green, [16..23] red): 128 x blocks
    // 32-bit blue-green-red pixels.
    void (*transposePlanes24)(uint8_t* const* rows, size_t firstByte, size_t blocks, bool lsbRows,
                              uint8_t* out);
};

// The versions built into this module; null when a version is not built on this platform.
const RowOps* scalarRowOps();
const RowOps* sse2RowOps();
const RowOps* avx2RowOps();
// True when this CPU and its operating system run AVX2 code.
bool cpuRunsAvx2();

// The best version for this CPU.
void reverseBits(uint8_t* line, size_t length);
void swapBytes32(uint8_t* line, size_t pixels);
void mapRgb16(const uint8_t* line, size_t width, bool msbBytes, bool green6, uint8_t* out);
void transposePlanes8(uint8_t* const* rows, size_t firstByte, size_t blocks, bool lsbRows,
                      uint8_t* out);
void transposePlanes24(uint8_t* const* rows, size_t firstByte, size_t blocks, bool lsbRows,
                       uint8_t* out);

}  // namespace xwd
