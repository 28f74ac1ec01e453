// Netpbm files (PBM, PGM, PPM, PAM), by our own code.
//
// What decoding gives:
//  - PBM, PAM BLACKANDWHITE: 1 bit per pixel, palette white/black (PBM) or black/white (PAM).
//  - PGM, PAM GRAYSCALE: indexed with a grey palette (8 bits, 256 levels).
//  - PPM, PAM RGB: colour. Samples wider than 8 bits scale to 8 bits with
//    round(v * 255 / maxval). Alpha is dropped (the colour samples are kept as they are).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xwdhost/bitmap.h"
#include "xwdhost/decode_limits.h"
#include "xwdhost/file_type.h"
#include "xwdhost/status.h"

namespace xwdhost {

Status decodeNetpbm(const uint8_t* data, size_t size, Bitmap& out, const DecodeOptions& options = {});

// Raw forms. Pbm: 1 = black where luminance < 128. Pgm: luminance. Ppm: RGB, maxval 255.
// Pnm: Pbm when every pixel is black or white, Pgm when every pixel is grey, Ppm otherwise.
// Pam: TUPLTYPE BLACKANDWHITE, GRAYSCALE or RGB by the same test.
Status encodeNetpbm(const Bitmap& bitmap, FileType type, std::vector<uint8_t>& out);
// The same bytes written to `path` a row at a time (the messages of writeFile).
Status writeNetpbm(const Bitmap& bitmap, FileType type, const std::string& path);

// The Netpbm encoder a row at a time, from rows in ContentScan's layouts (1 to 8 bits of
// indices into `palette`, black past its end; or 32 bits of blue, green, red, x). `type` is a
// Netpbm type; for Pnm and Pam, `content` (what classify or a ContentScan says) picks the form.
class NetpbmRows {
public:
    NetpbmRows(FileType type, Content content, int32_t width, int32_t height, int bits,
               const std::vector<Rgb>& palette);
    const std::string& header() const { return header_; }
    size_t rowBytes() const { return rowBytes_; }
    // Writes rowBytes() + 1 bytes at `out`; only the first rowBytes() are the row's, the last
    // is scratch.
    void encode(const uint8_t* row, uint8_t* out) const;

private:
    enum class Form { Pbm, Pgm, Ppm, PamBits };  // PamBits: a byte a pixel, 1 = white
    Form form_ = Form::Ppm;
    int32_t width_;
    int bits_;
    bool greyOnly_ = false;  // every pixel grey: luminance is the red sample
    std::string header_;
    size_t rowBytes_ = 0;
    uint8_t lut_[256][3] = {};  // indexed: output bytes of each index
    uint8_t bitByte_[256] = {};  // 1-bit rows to PBM: a byte of indices to a byte of bits
    uint8_t byteBytes_[256][8] = {};  // 1-bit rows to PGM or PAM: a byte to 8 bytes
};

}  // namespace xwdhost
