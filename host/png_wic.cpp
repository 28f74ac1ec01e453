// Reading PNG on Windows through the Windows Imaging Component, the system's own PNG decoder;
// writing goes through the host's PNG writer (png_writer/) over zlib, as elsewhere.
//
// The pixels and the refusals are those of the libpng reader of the other builds (png.cpp).
// The file's chunks are walked here first, in libpng's order and with its words, for what it
// refuses before any pixel: a bad or misplaced chunk, a critical chunk's CRC, a header it
// rejects, a picture above the pixel limit, data that ends before the image data does. The
// decoder is then given only the chunks that make pixels (IHDR, PLTE of a palette picture, the
// IDAT run, IEND), so transparency, gamma and whatever follows the image data cannot change
// what it gives. Its pixels come in its own format and are brought to the bitmap's layout here
// as libpng's transformations bring them (alpha dropped, 16-bit samples rounded to 8). When the
// decoder fails, zlib inflates the image data again to say why in libpng's words.
#define WIN32_LEAN_AND_MEAN
#define WIN32_NO_STATUS  // the STATUS_* names are the module's (xwdfilter.h)
#include <windows.h>
#include <initguid.h>  // the WIC class, interface and pixel format GUIDs, defined here
#include <wincodec.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "win32_text.h"

#include "xwdhost/file_io.h"
#include "xwdhost/png.h"
#include "xwdhost/png_writer.h"

namespace xwdhost {
namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr uint32_t kMaxLength = 0x7fffffffu;  // PNG's 31-bit lengths
constexpr uint32_t kMaxSide = 1u << 20;       // libpng's user limit on width and height, as png.cpp sets it
constexpr uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};

constexpr uint32_t tag(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}
constexpr uint32_t kIHDR = tag("IHDR"), kPLTE = tag("PLTE"), kIDAT = tag("IDAT"),
                   kIENDtag = tag("IEND");

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
bool critical(uint32_t type) { return (type & 0x20000000u) == 0; }  // first letter upper case
bool letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool validName(uint32_t type) {
    for (int shift = 24; shift >= 0; shift -= 8)
        if (!letter(uint8_t(type >> shift))) return false;
    return true;
}
// A chunk's name as libpng prints it: letters as they are, other bytes as [XX].
std::string chunkName(uint32_t type) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t c = uint8_t(type >> shift);
        if (letter(c)) {
            name += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "[%02X]", c);
            name += hex;
        }
    }
    return name;
}

Status bad(const std::string& words) { return Status::fail(STATUS_BAD_FORMAT, "bad PNG file: " + words); }
Status chunkFault(uint32_t type, const char* words) { return bad(chunkName(type) + ": " + words); }
Status endsEarly() { return Status::fail(STATUS_READ_FAILED, "file ends early (PNG data)"); }

struct Header {
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0, compression = 0, filter = 0, interlace = 0;
};

// libpng's checks of IHDR's fields (png_check_IHDR), with the user limits png.cpp sets.
bool headerValid(const Header& h) {
    if (h.width == 0 || h.height == 0 || h.width > kMaxSide || h.height > kMaxSide) return false;
    const int bd = h.bitDepth, ct = h.colourType;
    if (bd != 1 && bd != 2 && bd != 4 && bd != 8 && bd != 16) return false;
    if (ct != 0 && ct != 2 && ct != 3 && ct != 4 && ct != 6) return false;
    if ((ct == 3 && bd > 8) || ((ct == 2 || ct == 4 || ct == 6) && bd < 8)) return false;
    return h.interlace <= 1 && h.compression == 0 && h.filter == 0;
}

// What the walk keeps for the decoder.
struct Walk {
    Header header;
    size_t plte = 0, plteSize = 0;        // the PLTE chunk of a palette picture, whole
    size_t idatBegin = 0, idatEnd = 0;    // the IDAT run, whole chunks
    bool dataEndsAfterRun = false;        // no complete chunk header follows the run
};

bool crcMatches(const uint8_t* chunk, uint32_t length) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, chunk + 4, uInt(length) + 4u);  // lengths are below 2^31
    return uint32_t(crc) == be32(chunk + 8 + length);
}

// The chunks up to the end of the IDAT run, as libpng reads them.
Status walkPng(const uint8_t* data, size_t size, uint64_t maxPixels, Walk& w) {
    if (size < sizeof kSignature) return endsEarly();
    if (std::memcmp(data, kSignature, sizeof kSignature) != 0) return bad("Not a PNG file");
    Header& h = w.header;
    bool haveHeader = false, havePalette = false;
    size_t pos = sizeof kSignature;
    for (;;) {
        if (size - pos < 8) return endsEarly();
        const uint32_t length = be32(data + pos), type = be32(data + pos + 4);
        if (length > kMaxLength) return bad("PNG unsigned integer out of range");
        if (!validName(type)) return chunkFault(type, "invalid chunk type");
        if (type == kIDAT) {
            if (!haveHeader) return chunkFault(type, "Missing IHDR before IDAT");
            if (h.colourType == 3 && !havePalette) return chunkFault(type, "Missing PLTE before IDAT");
            break;
        }
        if (!haveHeader && type != kIHDR) {
            const bool known = type == kPLTE || type == kIENDtag || !critical(type);
            return chunkFault(type, known ? "missing IHDR" : "unhandled critical chunk");
        }
        if (type == kIHDR && haveHeader) return chunkFault(type, "out of place");
        if (type == kIHDR && length != 13) return chunkFault(type, "invalid");
        if (type == kPLTE && havePalette) return chunkFault(type, "duplicate");
        if (type == kIENDtag) return chunkFault(type, "out of place");
        if (size - pos - 8 < uint64_t(length) + 4) return endsEarly();
        if (critical(type) && !crcMatches(data + pos, length)) return chunkFault(type, "CRC error");
        const uint8_t* body = data + pos + 8;
        if (type == kIHDR) {
            h.width = be32(body);
            h.height = be32(body + 4);
            h.bitDepth = body[8];
            h.colourType = body[9];
            h.compression = body[10];
            h.filter = body[11];
            h.interlace = body[12];
            if (!headerValid(h)) return bad("Invalid IHDR data");
            haveHeader = true;
        } else if (type == kPLTE) {
            // Grey pictures ignore a palette; colour ones keep it only as a suggestion.
            if (h.colourType == 3) {
                if (length > 3 * 256 || length % 3 != 0) return chunkFault(type, "invalid");
                w.plte = pos;
                w.plteSize = size_t(length) + 12;
            }
            if (h.colourType != 0 && h.colourType != 4) havePalette = true;
        } else if (critical(type)) {
            return chunkFault(type, "unhandled critical chunk");
        }
        pos += size_t(length) + 12;
    }
    const uint64_t pixels = uint64_t(h.width) * h.height;
    if (pixels > maxPixels)
        return Status::fail(STATUS_NO_MEMORY, "image too large: " + std::to_string(h.width) + " x " +
                                                  std::to_string(h.height) +
                                                  " pixels, above the limit of " +
                                                  std::to_string(maxPixels) + " pixels");
    w.idatBegin = pos;
    while (size - pos >= 8 && be32(data + pos + 4) == kIDAT) {
        const uint32_t length = be32(data + pos);
        if (length > kMaxLength) return bad("PNG unsigned integer out of range");
        if (size - pos - 8 < uint64_t(length) + 4) return endsEarly();
        if (!crcMatches(data + pos, length)) return chunkFault(kIDAT, "CRC error");
        pos += size_t(length) + 12;
    }
    w.idatEnd = pos;
    w.dataEndsAfterRun = size - pos < 8;
    return Status::success();
}

// ---- why the decoder failed, in libpng's words ------------------------------------------

// Bytes of one row of `width` pixels, filter byte excluded.
uint64_t rowBytes(const Header& h, uint64_t width) {
    static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    return (width * uint64_t(h.bitDepth * channels[h.colourType]) + 7) / 8;
}

// The rows of the image data, each as (row bytes): Adam7's seven passes or one.
template <class F>
void forEachRow(const Header& h, F&& f) {
    if (h.interlace == 0) {
        for (uint32_t y = 0; y < h.height; ++y) f(rowBytes(h, h.width));
        return;
    }
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
    static const int y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int p = 0; p < 7; ++p) {
        if (h.width <= uint32_t(x0[p]) || h.height <= uint32_t(y0[p])) continue;
        const uint64_t pw = (h.width - x0[p] + dx[p] - 1) / dx[p];
        const uint64_t ph = (h.height - y0[p] + dy[p] - 1) / dy[p];
        for (uint64_t y = 0; y < ph; ++y) f(rowBytes(h, pw));
    }
}

// Inflates the IDAT run to find what libpng would stop at: a zlib error, a bad filter byte,
// image data short of the rows, or data that ends early. Success when the data is sound.
Status explainFailure(const uint8_t* data, const Walk& w) {
    // Where each row's filter byte falls in the inflated stream.
    std::vector<uint64_t> rowStarts;
    uint64_t total = 0;
    try {
        forEachRow(w.header, [&](uint64_t bytes) {
            rowStarts.push_back(total);
            total += bytes + 1;
        });
    } catch (const std::bad_alloc&) {
        return Status::fail(STATUS_NO_MEMORY);
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return Status::fail(STATUS_NO_MEMORY);
    uint8_t buffer[1 << 15];
    uint64_t produced = 0;
    size_t nextRow = 0;
    Status result = Status::success();
    bool streamEnded = false;
    size_t pos = w.idatBegin;
    while (result.ok() && !streamEnded && produced < total && pos < w.idatEnd) {
        const uint32_t length = be32(data + pos);
        z.next_in = const_cast<Bytef*>(data + pos + 8);
        z.avail_in = length;
        pos += size_t(length) + 12;
        while (result.ok() && z.avail_in > 0 && produced < total) {
            z.next_out = buffer;
            z.avail_out = uInt(std::min<uint64_t>(sizeof buffer, total - produced));
            const int ret = inflate(&z, Z_NO_FLUSH);
            const size_t got = size_t(z.next_out - buffer);
            for (; nextRow < rowStarts.size() && rowStarts[nextRow] < produced + got; ++nextRow)
                if (buffer[rowStarts[nextRow] - produced] > 4) result = bad("bad adaptive filter value");
            produced += got;
            if (ret == Z_STREAM_END) {
                streamEnded = true;
                break;
            }
            if (ret != Z_OK && ret != Z_BUF_ERROR && result.ok())
                result = chunkFault(kIDAT, z.msg ? z.msg : "damaged LZ stream");
            if (ret == Z_BUF_ERROR) break;
        }
    }
    inflateEnd(&z);
    if (!result.ok() || produced >= total) return result;
    if (!streamEnded && w.dataEndsAfterRun) return endsEarly();
    return bad("Not enough image data");
}

// ---- the decoder ---------------------------------------------------------------------------

// A COM interface pointer released when it goes.
template <class T>
class Com {
public:
    Com() = default;
    ~Com() {
        if (p_) p_->Release();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    T** out() { return &p_; }
    T* get() const { return p_; }
    T* operator->() const { return p_; }

private:
    T* p_ = nullptr;
};

// COM for this thread while it lives (an apartment already set up on it is used as it is).
class ComScope {
public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    HRESULT result() const { return hr_ == RPC_E_CHANGED_MODE ? S_OK : hr_; }

private:
    HRESULT hr_;
};

// A pixel format of the decoder's: packed samples of `packed` bits (greys, palette indices),
// or `channels` samples of `sampleBytes` each (16-bit ones little-endian), red, green and blue
// at the sample offsets given.
struct SourceFormat {
    const GUID* guid;
    int packed;
    int channels, sampleBytes, r, g, b;
    int bits() const { return packed ? packed : channels * sampleBytes * 8; }
};
const SourceFormat kFormats[] = {
    {&GUID_WICPixelFormatBlackWhite, 1, 0, 0, 0, 0, 0},
    {&GUID_WICPixelFormat2bppGray, 2, 0, 0, 0, 0, 0},
    {&GUID_WICPixelFormat4bppGray, 4, 0, 0, 0, 0, 0},
    {&GUID_WICPixelFormat8bppGray, 8, 0, 0, 0, 0, 0},
    {&GUID_WICPixelFormat1bppIndexed, 1, 0, 0, 0, 0, 0},
    {&GUID_WICPixelFormat2bppIndexed, 2, 0, 0, 0, 0, 0},
    {&GUID_WICPixelFormat4bppIndexed, 4, 0, 0, 0, 0, 0},
    {&GUID_WICPixelFormat8bppIndexed, 8, 0, 0, 0, 0, 0},
    {&GUID_WICPixelFormat16bppGray, 0, 1, 2, 0, 0, 0},
    {&GUID_WICPixelFormat24bppBGR, 0, 3, 1, 2, 1, 0},
    {&GUID_WICPixelFormat24bppRGB, 0, 3, 1, 0, 1, 2},
    {&GUID_WICPixelFormat32bppBGR, 0, 4, 1, 2, 1, 0},
    {&GUID_WICPixelFormat32bppBGRA, 0, 4, 1, 2, 1, 0},
    {&GUID_WICPixelFormat32bppRGBA, 0, 4, 1, 0, 1, 2},
    {&GUID_WICPixelFormat48bppRGB, 0, 3, 2, 0, 1, 2},
    {&GUID_WICPixelFormat48bppBGR, 0, 3, 2, 2, 1, 0},
    {&GUID_WICPixelFormat64bppRGBA, 0, 4, 2, 0, 1, 2},
    {&GUID_WICPixelFormat64bppBGRA, 0, 4, 2, 2, 1, 0},
};
const SourceFormat* findFormat(const GUID& guid) {
    for (const SourceFormat& f : kFormats)
        if (IsEqualGUID(guid, *f.guid)) return &f;
    return nullptr;
}

// A 16-bit sample to 8 bits, as libpng's png_set_scale_16: round(v * 255 / 65535).
uint8_t scale16(uint32_t v) { return uint8_t((v * 255 + 32767) / 65535); }

// Sample `c` of pixel `x` of a row in format `f`, at 8 bits.
uint8_t sample(const SourceFormat& f, const uint8_t* row, uint32_t x, int c) {
    const uint8_t* p = row + (size_t(x) * size_t(f.channels) + size_t(c)) * size_t(f.sampleBytes);
    return f.sampleBytes == 2 ? scale16(uint32_t(p[0]) | uint32_t(p[1]) << 8) : p[0];
}

std::string hresultText(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    const std::string text = systemText(DWORD(hr));
    return text.empty() ? std::string(code) : text + " (" + code + ")";
}

// The decoder's first frame of a PNG file in memory; `com` outlives the interfaces.
struct WicFrame {
    ComScope com;
    Com<IWICImagingFactory> factory;
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
};

HRESULT openFrame(const std::vector<uint8_t>& file, WicFrame& w) {
    HRESULT hr = w.com.result();
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                          IID_IWICImagingFactory, reinterpret_cast<void**>(w.factory.out()));
    if (FAILED(hr) ||
        FAILED(hr = w.factory->CreateStream(w.stream.out())) ||
        FAILED(hr = w.stream->InitializeFromMemory(const_cast<BYTE*>(file.data()), DWORD(file.size()))) ||
        FAILED(hr = w.factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, w.decoder.out())) ||
        FAILED(hr = w.decoder->Initialize(w.stream.get(), WICDecodeMetadataCacheOnDemand)) ||
        FAILED(hr = w.decoder->GetFrame(0, w.frame.out())))
        return hr;
    return S_OK;
}

// What libpng's transformations give (png.cpp): palette and grey indices of the file's depth
// (2 bits widened to 4), 16-bit grey and grey with alpha as 8-bit grey, colour as blue, green,
// red, 0.
struct Target {
    bool indices;  // palette or grey indices
    bool greyOut;  // 8-bit grey
    int srcBits;   // bits per pixel of the decoder's rows, when indices
    int bits;      // bits per pixel of the bitmap
};
Target targetFor(const Header& h) {
    Target t;
    t.indices = h.colourType == 3 || (h.colourType == 0 && h.bitDepth <= 8);
    t.greyOut = h.colourType == 0 || h.colourType == 4;
    t.srcBits = t.indices ? h.bitDepth : t.greyOut ? 8 : 32;
    t.bits = t.srcBits == 2 ? 4 : t.srcBits;
    return t;
}

// One row of the decoder's pixels in `format` into the bitmap's row `dst`.
void convertRow(const SourceFormat& format, const Target& t, const uint8_t* src, uint8_t* dst,
                UINT width) {
    if (t.indices) {
        // Whole bytes copied; the pixels of a last part byte one by one, so that the row's
        // padding stays zero.
        const UINT whole = t.bits == t.srcBits ? UINT(size_t(width) * size_t(t.bits) / 8 * 8 / size_t(t.bits)) : 0;
        std::memcpy(dst, src, size_t(whole) * size_t(t.bits) / 8);
        for (UINT x = whole; x < width; ++x)
            packedSet(dst, int32_t(x), t.bits, packedGet(src, int32_t(x), t.srcBits));
    } else if (t.greyOut) {
        for (UINT x = 0; x < width; ++x) dst[x] = sample(format, src, x, format.r);
    } else {
        for (UINT x = 0; x < width; ++x) {
            dst[4 * x] = sample(format, src, x, format.b);
            dst[4 * x + 1] = sample(format, src, x, format.g);
            dst[4 * x + 2] = sample(format, src, x, format.r);
            dst[4 * x + 3] = 0;
        }
    }
}

// Every row of `source` (pixels in `format`) into `out`, in bands of a few MiB.
Status copyRows(IWICBitmapSource* source, const SourceFormat& format, const Target& t, Bitmap& out,
                HRESULT& hr) {
    const UINT width = UINT(out.width), height = UINT(out.height);
    const size_t stride = paddedStride(int32_t(width), format.bits());
    const UINT band = UINT(std::max<size_t>(1, std::min<size_t>(height, (size_t(1) << 22) / stride)));
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(stride * band);
    } catch (const std::bad_alloc&) {
        return Status::fail(STATUS_NO_MEMORY);
    }
    for (UINT y0 = 0; y0 < height; y0 += band) {
        const UINT rows = std::min(band, height - y0);
        const WICRect rect{0, INT(y0), INT(width), INT(rows)};
        if (FAILED(hr = source->CopyPixels(&rect, UINT(stride), UINT(stride * rows), buffer.data())))
            return Status::fail(STATUS_BAD_FORMAT);
        for (UINT i = 0; i < rows; ++i)
            convertRow(format, t, buffer.data() + size_t(i) * stride, out.row(int32_t(y0 + i)), width);
    }
    return Status::success();
}

// The bitmap's palette: for a palette PNG the file's palette as far as the depth reaches, then
// black up to the largest index; for grey indices the grey ramp of the depth.
Status addPalette(const WicFrame& w, const Header& h, const Target& t, Bitmap& out, HRESULT& hr) {
    if (h.colourType == 3) {
        Com<IWICPalette> palette;
        UINT count = 0;
        if (FAILED(hr = w.factory->CreatePalette(palette.out())) ||
            FAILED(hr = w.frame->CopyPalette(palette.get())) ||
            FAILED(hr = palette->GetColorCount(&count)))
            return Status::fail(STATUS_BAD_FORMAT);
        WICColor colours[256] = {};
        UINT got = 0;
        count = std::min<UINT>(count, 256);
        if (count && FAILED(hr = palette->GetColors(count, colours, &got)))
            return Status::fail(STATUS_BAD_FORMAT);
        hr = S_OK;
        const UINT room = 1u << t.srcBits;
        for (UINT i = 0; i < std::min(got, room); ++i)
            out.palette.push_back(Rgb{uint8_t(colours[i] >> 16), uint8_t(colours[i] >> 8),
                                      uint8_t(colours[i])});
        uint32_t top = 0;
        for (int32_t y = 0; y < out.height; ++y)
            for (int32_t x = 0; x < out.width; ++x) top = std::max(top, out.index(x, y));
        if (out.palette.size() <= top) out.palette.resize(size_t(top) + 1, Rgb{});
    } else if (t.bits <= 8) {
        const size_t levels = size_t(1) << t.srcBits;
        for (size_t i = 0; i < levels; ++i) out.palette.push_back(grey(uint8_t(i * 255 / (levels - 1))));
    }
    return Status::success();
}

// The decoder's pixels into `out`, in png.cpp's layout for the header's colour type. `hr` is
// set when the decoder itself failed (the data is then examined again for libpng's words).
Status decodeWic(const std::vector<uint8_t>& file, const Header& h, Bitmap& out, HRESULT& hr) {
    WicFrame w;
    if (FAILED(hr = openFrame(file, w))) return Status::fail(STATUS_BAD_FORMAT);
    UINT width = 0, height = 0;
    WICPixelFormatGUID guid{};
    if (FAILED(hr = w.frame->GetSize(&width, &height)) || FAILED(hr = w.frame->GetPixelFormat(&guid)))
        return Status::fail(STATUS_BAD_FORMAT);
    hr = S_OK;
    if (width != h.width || height != h.height)
        return bad("the system's decoder gives " + std::to_string(width) + " x " +
                   std::to_string(height) + " pixels");
    const Target t = targetFor(h);

    // Colour in a format of no use here is converted to 32-bit BGRA by WIC (16-bit samples
    // then come rounded by WIC, not by libpng's rule).
    IWICBitmapSource* source = w.frame.get();
    const SourceFormat* format = findFormat(guid);
    Com<IWICFormatConverter> converter;
    if (!t.indices && (!format || format->packed)) {
        if (FAILED(hr = w.factory->CreateFormatConverter(converter.out())) ||
            FAILED(hr = converter->Initialize(w.frame.get(), GUID_WICPixelFormat32bppBGRA,
                                              WICBitmapDitherTypeNone, nullptr, 0.0,
                                              WICBitmapPaletteTypeCustom)))
            return Status::fail(STATUS_BAD_FORMAT);
        source = converter.get();
        format = findFormat(GUID_WICPixelFormat32bppBGRA);
    }
    if (!format || (t.indices && format->packed != h.bitDepth))
        return bad("unexpected pixel format from the system's decoder");

    Status s = out.allocate(int32_t(width), int32_t(height), t.bits);
    if (s.ok()) s = copyRows(source, *format, t, out, hr);
    if (s.ok()) s = addPalette(w, h, t, out, hr);
    return s;
}

}  // namespace

Status decodePng(const uint8_t* data, size_t size, Bitmap& out, const DecodeOptions& options) {
    try {
        Walk walk;
        Status s = walkPng(data, size, options.maxPixels ? options.maxPixels : kDefaultPixelLimit, walk);
        if (!s.ok()) return s;
        // The chunks that make the pixels, and nothing else.
        std::vector<uint8_t> file;
        const size_t head = sizeof kSignature + 25;  // the signature and IHDR, first by the walk
        const size_t total = head + walk.plteSize + (walk.idatEnd - walk.idatBegin) + sizeof kIend;
        if (total > MAXDWORD) return bad("file too large for the system's decoder");
        file.reserve(total);
        file.insert(file.end(), data, data + head);
        file.insert(file.end(), data + walk.plte, data + walk.plte + walk.plteSize);
        file.insert(file.end(), data + walk.idatBegin, data + walk.idatEnd);
        file.insert(file.end(), kIend, kIend + sizeof kIend);

        HRESULT hr = S_OK;
        Bitmap bitmap;
        s = decodeWic(file, walk.header, bitmap, hr);
        if (s.ok()) {
            out = std::move(bitmap);
            return s;
        }
        if (!FAILED(hr)) return s;
        Status why = explainFailure(data, walk);
        if (!why.ok()) return why;
        return bad("the system's PNG decoder failed: " + hresultText(hr));
    } catch (const std::bad_alloc&) {
        return Status::fail(STATUS_NO_MEMORY);
    }
}

}  // namespace xwdhost
