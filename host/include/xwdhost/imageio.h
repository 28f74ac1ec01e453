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
#include <cstdio>
#include <string>
#include <vector>

#include "xwdhost/bitmap.h"
#include "xwdhost/host.h"
#include "xwdhost/status.h"

namespace xwdhost {

enum class FileType { Unknown, Xwd, Png, Pbm, Pgm, Ppm, Pnm, Pam };

// By the first bytes: PNG signature or P1-P7 (XWD files are recognised by the module).
FileType sniff(const uint8_t* data, size_t size);

// Decoding limits for formats whose data does not bound the picture (PNG's compressed rows
// can stand for any number of pixels).
struct DecodeOptions {
    // Largest width x height accepted; refused beyond it before any pixel memory is taken.
    // Above kMaxPixels the bitmap's own limit refuses.
    uint64_t maxPixels = 0;  // 0: kDefaultPixelLimit
};
// 2^27 pixels (512 MiB at 32 bits per pixel): an 8K frame many times over, about the area
// limit ImageMagick's Debian policy sets (128 megapixels); a picture above it needs the limit
// raised on purpose.
constexpr uint64_t kDefaultPixelLimit = uint64_t(1) << 27;

// PNG through libpng, a row at a time into the bitmap, whose untouched rows cost no memory: a
// stream that ends early fails having touched only the rows it held. Widths and heights above
// 2^20 are refused by libpng, ancillary chunks above 8 MiB likewise.
Status decodePng(const uint8_t* data, size_t size, Bitmap& out, const DecodeOptions& options = {});
Status decodeNetpbm(const uint8_t* data, size_t size, Bitmap& out, const DecodeOptions& options = {});
// STATUS_NO_MEMORY "image too large: W x H pixels, above the limit of N pixels" when the
// picture is above options' pixel limit.
Status checkPixelLimit(uint64_t width, uint64_t height, const DecodeOptions& options);

// PNG: indexed bitmaps whose palette is the grey ramp of their depth as grey PNG, other indexed
// bitmaps as palette PNG, colour as 8-bit RGB.
Status encodePng(const Bitmap& bitmap, std::vector<uint8_t>& out);
// Netpbm, raw forms. Pbm: 1 = black where luminance < 128. Pgm: luminance. Ppm: RGB, maxval 255.
// Pnm: Pbm when every pixel is black or white, Pgm when every pixel is grey, Ppm otherwise.
// Pam: TUPLTYPE BLACKANDWHITE, GRAYSCALE or RGB by the same test.
Status encodeNetpbm(const Bitmap& bitmap, FileType type, std::vector<uint8_t>& out);
// The same bytes written to `path` a row at a time (the messages of writeFile).
Status writeNetpbm(const Bitmap& bitmap, FileType type, const std::string& path);

// True for Pbm, Pgm, Ppm, Pnm and Pam.
bool isNetpbm(FileType type);
// True for the types that go by content (Pnm, Pam).
inline bool netpbmByContent(FileType type) { return type == FileType::Pnm || type == FileType::Pam; }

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

// A file written through a buffer, with the messages of writeFile: STATUS_CREATE_FAILED
// ("cannot create file: ...") when it cannot be opened, STATUS_WRITE_FAILED ("write failed:
// ...") when a write or the close fails. After a failure further writes are ignored.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // closes a file still open, without a word
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    Status open(const std::string& path);
    void write(const uint8_t* data, size_t size);
    // Room for `size` bytes at the end of the buffer; `used` of them are then kept by commit.
    uint8_t* room(size_t size);
    void commit(size_t used) { fill_ += used; }
    Status close();
    const Status& status() const { return status_; }

private:
    void flush();
    std::FILE* file_ = nullptr;
    std::vector<uint8_t> buffer_;
    size_t fill_ = 0;
    Status status_;
};

// Whole-file helpers. readFile refuses directories (STATUS_OPEN_FAILED, "is a directory").
Status readFile(const std::string& path, std::vector<uint8_t>& out);
Status writeFile(const std::string& path, const std::vector<uint8_t>& data);

// XWD straight to a Netpbm file, holding no bitmap: for Pnm and Pam a first fltLoad finds the
// content (and stops as soon as it is known), then a second converts each row as it arrives
// and writes it to a temporary beside `output`, renamed over it on success (ReplaceFile). The
// bytes are those of writeNetpbm for load()'s bitmap, the statuses those of load() then
// writeNetpbm: the input's failures come first (`inputFailed` true), then the output's. `info`
// is fltInfo's answer for `input`. Should the module deliver rows out of order, the file is
// loaded into a bitmap instead.
Status streamXwdToNetpbm(const std::string& input, const ImageInfo& info, FileType type,
                         const std::string& output, bool& inputFailed,
                         const Progress& scanProgress = {}, const Progress& writeProgress = {});

// Whether transcodeXwd streams an XWD file that fltInfo described as `info` to an XWD file
// of `format` (FORMAT_XWD_X11 or FORMAT_XWD_X10) at `bitsPerPixel` (0: defaultDepth's choice):
// true where the save takes the loaded rows as they are, which is 32-bit rows saved as X11 at
// 16, 24 or 32 bits. Indexed rows are not streamed: the palette the bitmap gets, and so the
// default depth, depends on the largest index in the whole image.
bool transcodesXwd(const ImageInfo& info, int32_t format, int32_t bitsPerPixel);
// XWD to XWD without a bitmap where transcodesXwd allows it: fltLoad on a thread of its own
// hands its rows through a queue of a few rows to the fltSave on the calling thread, which
// writes a temporary beside `output`, renamed over it on success. Elsewhere, or should the
// module deliver rows out of order or ask for another depth, the file goes through a bitmap
// (load() then save()). Either way the bytes are those of save() of load()'s bitmap and the
// statuses those of load() then save(): the input's failures come first (`inputFailed` true;
// the input is read to its end even when the output fails), then the output's; a failure
// leaves no output. `progress` counts the rows saved.
Status transcodeXwd(const std::string& input, const ImageInfo& info, const std::string& output,
                    int32_t format, int32_t bitsPerPixel, bool& inputFailed,
                    const Progress& progress = {});

// What an input file is, found once: fltInfo's answer for an XWD file (the module recognises
// it by its header, without reading the rest), else the file's bytes and their type by
// signature, read only when the first bytes are an image's. Fails, as readImage does, for a file that cannot be read or is no image of ours;
// `type` is then Unknown.
struct ImageProbe {
    FileType type = FileType::Unknown;
    ImageInfo info{};            // Xwd
    std::vector<uint8_t> bytes;  // the other types
};
Status probeImage(const std::string& path, ImageProbe& out);

// Reads any supported image: XWD through the module, PNG, Netpbm. A non-image is refused
// after its first bytes. (Bytes already in memory: readImage of a MemoryInput, input.h.)
Status readImage(const std::string& path, Bitmap& out, FileType* type = nullptr,
                 const Progress* progress = nullptr, const DecodeOptions& options = {});

}  // namespace xwdhost
