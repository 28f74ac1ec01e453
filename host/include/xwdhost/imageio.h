// The host's image files besides XWD: PNG through libpng, Netpbm (PBM, PGM, PPM, PAM) by our
// own code. Decoders take the whole file in memory and never read past it; malformed input
// gives STATUS_BAD_FORMAT (or STATUS_READ_FAILED when the data ends early) with words.
//
// What decoding gives:
//  - PBM, PAM BLACKANDWHITE: 1 bit per pixel, palette white/black (PBM) or black/white (PAM).
//  - PGM, PAM GRAYSCALE, grey PNG: indexed with a grey palette (8 bits, 256 levels; PNG grey of
//    1, 2 or 4 bits keeps its 2, 4 or 16 levels); palette PNG: its palette and indices.
//  - PPM, PAM RGB, RGB PNG: colour. Samples wider than 8 bits scale to 8 bits with
//    round(v * 255 / maxval) (PNG 16-bit: round(v * 255 / 65535)). Alpha is dropped (the
//    colour samples are kept as they are, not composited), as is PNG transparency (tRNS).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xwdhost/bitmap.h"
#include "xwdhost/host.h"
#include "xwdhost/status.h"

namespace xwdhost {

enum class FileType { Unknown, Xwd, Png, Pbm, Pgm, Ppm, Pnm, Pam };

// By the first bytes: PNG signature or P1-P7 (XWD files are recognised by the module).
FileType sniff(const uint8_t* data, size_t size);
// By extension (case-insensitive): .xwd .png .pbm .pgm .ppm .pnm .pam; Unknown otherwise.
FileType typeFromExtension(const std::string& path);

Status decodePng(const uint8_t* data, size_t size, Bitmap& out);
Status decodeNetpbm(const uint8_t* data, size_t size, Bitmap& out);

// PNG: indexed bitmaps whose palette is the grey ramp of their depth as grey PNG, other indexed
// bitmaps as palette PNG, colour as 8-bit RGB.
Status encodePng(const Bitmap& bitmap, std::vector<uint8_t>& out);
// Netpbm, raw forms. Pbm: 1 = black where luminance < 128. Pgm: luminance. Ppm: RGB, maxval 255.
// Pnm: Pbm when every pixel is black or white, Pgm when every pixel is grey, Ppm otherwise.
// Pam: TUPLTYPE BLACKANDWHITE, GRAYSCALE or RGB by the same test.
Status encodeNetpbm(const Bitmap& bitmap, FileType type, std::vector<uint8_t>& out);

// Whole-file helpers. readFile refuses directories (STATUS_OPEN_FAILED, "is a directory").
Status readFile(const std::string& path, std::vector<uint8_t>& out);
Status writeFile(const std::string& path, const std::vector<uint8_t>& data);

// Reads any supported image: XWD through the module, PNG, Netpbm.
Status readImage(const std::string& path, Bitmap& out, FileType* type = nullptr,
                 const Progress* progress = nullptr);

}  // namespace xwdhost
