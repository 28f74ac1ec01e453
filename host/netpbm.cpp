// Netpbm: PBM, PGM, PPM (plain P1-P3 and raw P4-P6) and PAM (P7), read and written here.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "xwdhost/extent.h"
#include "xwdhost/file_io.h"
#include "xwdhost/netpbm.h"

namespace xwdhost {
namespace {

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool atEnd() const { return p_ >= end_; }
    size_t left() const { return size_t(end_ - p_); }
    const uint8_t* here() const { return p_; }
    void skip(size_t n) { p_ += n; }
    int peek() const { return p_ < end_ ? *p_ : -1; }
    int get() { return p_ < end_ ? *p_++ : -1; }

    // Skips whitespace and # comments (to the end of their line).
    void skipSpace() {
        while (p_ < end_) {
            if (*p_ == '#') {
                while (p_ < end_ && *p_ != '\n' && *p_ != '\r') ++p_;
            } else if (std::isspace(*p_)) {
                ++p_;
            } else {
                break;
            }
        }
    }
    // An unsigned decimal number after optional whitespace; false if none or above `limit`.
    bool number(uint32_t& value, uint32_t limit) {
        skipSpace();
        if (p_ >= end_ || !std::isdigit(*p_)) return false;
        uint64_t v = 0;
        while (p_ < end_ && std::isdigit(*p_)) {
            v = v * 10 + uint32_t(*p_++ - '0');
            if (v > limit) return false;
        }
        value = uint32_t(v);
        return true;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

Status bad(const std::string& what) { return Status::fail(STATUS_BAD_FORMAT, what); }
Status early(const char* kind) {
    return Status::fail(STATUS_READ_FAILED, std::string("file ends early (") + kind + " pixel data)");
}

uint8_t scale(uint32_t v, uint32_t maxval) {
    return maxval == 255 ? uint8_t(v) : uint8_t((uint64_t(v) * 255 + maxval / 2) / maxval);
}

enum class Kind { Bits, Grey, Colour };  // what the samples are

struct Header {
    Kind kind = Kind::Grey;
    uint32_t width = 0, height = 0, depth = 1, maxval = 1;
    bool plain = false;
    bool packed = false;     // P4: rows of bits
    bool blackIsOne = true;  // PBM: 1 = black; PAM BLACKANDWHITE: 1 = white
    const char* name = "PGM";
};

Status readPamHeader(Reader& in, Header& h) {
    std::string tupltype;
    bool haveW = false, haveH = false, haveD = false, haveM = false;
    for (;;) {
        // One line: keyword and rest.
        while (!in.atEnd() && std::isspace(in.peek())) in.get();
        if (in.atEnd()) return Status::fail(STATUS_READ_FAILED, "file ends early (PAM header)");
        std::string line;
        while (!in.atEnd() && in.peek() != '\n') line.push_back(char(in.get()));
        in.get();
        if (line.size() > 1000) return bad("PAM header line too long");
        if (line.empty() || line[0] == '#') continue;
        const size_t sp = line.find_first_of(" \t\r");
        const std::string key = line.substr(0, sp);
        std::string rest = sp == std::string::npos ? "" : line.substr(sp);
        while (!rest.empty() && std::isspace(uint8_t(rest.front()))) rest.erase(0, 1);
        while (!rest.empty() && std::isspace(uint8_t(rest.back()))) rest.pop_back();
        if (key == "ENDHDR") break;
        if (key == "TUPLTYPE") {
            tupltype += (tupltype.empty() ? "" : " ") + rest;
            continue;
        }
        uint32_t* field = key == "WIDTH" ? &h.width : key == "HEIGHT" ? &h.height
                        : key == "DEPTH" ? &h.depth : key == "MAXVAL" ? &h.maxval : nullptr;
        if (!field) return bad("unknown PAM header line '" + key + "'");
        Reader num(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
        if (!num.number(*field, 0x7fffffff)) return bad("bad PAM " + key + " value");
        num.skipSpace();
        if (!num.atEnd()) return bad("bad PAM " + key + " value");
        (key == "WIDTH" ? haveW : key == "HEIGHT" ? haveH : key == "DEPTH" ? haveD : haveM) = true;
    }
    if (!haveW || !haveH || !haveD || !haveM) return bad("PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL");
    if (tupltype.empty())  // by depth, as netpbm does for a missing TUPLTYPE
        tupltype = h.depth == 1 ? (h.maxval == 1 ? "BLACKANDWHITE" : "GRAYSCALE")
                 : h.depth == 2 ? "GRAYSCALE_ALPHA" : h.depth == 3 ? "RGB" : "RGB_ALPHA";
    struct Type { const char* name; Kind kind; uint32_t depth; };
    static const Type types[] = {
        {"BLACKANDWHITE", Kind::Bits, 1}, {"BLACKANDWHITE_ALPHA", Kind::Bits, 2},
        {"GRAYSCALE", Kind::Grey, 1},     {"GRAYSCALE_ALPHA", Kind::Grey, 2},
        {"RGB", Kind::Colour, 3},         {"RGB_ALPHA", Kind::Colour, 4}};
    for (const Type& t : types)
        if (tupltype == t.name) {
            if (h.depth != t.depth)
                return bad("PAM TUPLTYPE " + tupltype + " with DEPTH " + std::to_string(h.depth));
            if (t.kind == Kind::Bits && h.maxval != 1)
                return bad("PAM BLACKANDWHITE with MAXVAL " + std::to_string(h.maxval));
            h.kind = t.kind;
            h.blackIsOne = false;
            h.name = "PAM";
            return Status::success();
        }
    return bad("unsupported PAM TUPLTYPE '" + tupltype + "'");
}

Status readHeader(Reader& in, Header& h) {
    if (in.get() != 'P') return bad("not a Netpbm file");
    const int m = in.get();
    if (m < '1' || m > '7') return bad("not a Netpbm file");
    if (m == '7') {
        if (!std::isspace(in.peek())) return bad("not a Netpbm file");
        Status s = readPamHeader(in, h);
        if (!s.ok()) return s;
    } else {
        h.plain = m <= '3';
        h.packed = m == '4';
        const int t = (m - '1') % 3;
        h.kind = t == 0 ? Kind::Bits : t == 1 ? Kind::Grey : Kind::Colour;
        h.depth = t == 2 ? 3 : 1;
        static const char* names[] = {"PBM", "PGM", "PPM"};
        h.name = names[t];
        if (!in.number(h.width, 0x7fffffff) || !in.number(h.height, 0x7fffffff)) {
            if (in.atEnd()) return Status::fail(STATUS_READ_FAILED, "file ends early (header)");
            return bad(std::string("bad ") + h.name + " header");
        }
        h.maxval = 1;
        if (t != 0 && !in.number(h.maxval, 0x7fffffff)) {
            if (in.atEnd()) return Status::fail(STATUS_READ_FAILED, "file ends early (header)");
            return bad(std::string("bad ") + h.name + " header");
        }
        // Exactly one whitespace character ends the header of the raw forms.
        if (!h.plain) {
            if (in.atEnd()) return Status::fail(STATUS_READ_FAILED, "file ends early (header)");
            if (!std::isspace(in.get())) return bad(std::string("bad ") + h.name + " header");
        }
    }
    if (h.width == 0 || h.height == 0) return bad(std::string(h.name) + " image has no pixels");
    if (h.maxval == 0 || h.maxval > 65535)
        return bad(std::string(h.name) + " maxval " + std::to_string(h.maxval) + " out of range");
    if (uint64_t(h.width) * h.height > kMaxPixels)
        return Status::fail(STATUS_NO_MEMORY, "image too large");
    return Status::success();
}

// Reads one sample; false at the end of the data or on a malformed plain value.
struct Samples {
    Reader& in;
    const Header& h;
    const char* error = nullptr;
    bool next(uint32_t& v) {
        if (h.plain) {
            if (h.kind == Kind::Bits) {  // single digits, whitespace optional
                in.skipSpace();
                const int c = in.get();
                if (c != '0' && c != '1') {
                    error = c < 0 ? nullptr : "bad PBM pixel";
                    return false;
                }
                v = uint32_t(c - '0');
                return true;
            }
            in.skipSpace();
            if (in.atEnd()) return false;
            if (!in.number(v, 0xffffffffu)) {
                error = "bad sample value";
                return false;
            }
        } else {
            const size_t n = h.maxval < 256 ? 1 : 2;
            if (in.left() < n) return false;
            v = n == 1 ? in.here()[0] : uint32_t(in.here()[0]) << 8 | in.here()[1];
            in.skip(n);
        }
        if (v > h.maxval) {
            error = "sample exceeds maxval";
            return false;
        }
        return true;
    }
};

}  // namespace

namespace {

// A PAM header is whole once a line starting ENDHDR has ended; the header reader would take a
// keyword cut short for an unknown one.
bool pamHeaderComplete(const uint8_t* data, size_t size) {
    size_t line = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != '\n') continue;
        size_t k = line;
        while (k < i && std::isspace(data[k])) ++k;
        if (i - k >= 6 && std::memcmp(data + k, "ENDHDR", 6) == 0 &&
            (k + 6 == i || std::isspace(data[k + 6])))
            return true;
        line = i + 1;
    }
    return false;
}

}  // namespace

Extent netpbmExtent(const uint8_t* data, size_t size, bool headerOnly, const Extent& at) {
    constexpr size_t kHeaderRoom = size_t(1) << 20;  // comments included
    // A header still short of this is read a byte at a time, so that a small image leaves what
    // follows it in the stream; past it (long comments), a block at a time, which also spares
    // rescanning a long header for every byte.
    constexpr size_t kExactHeader = 4096;
    Extent e;
    e.kind = Extent::More;
    e.bytes = size < kExactHeader ? size + 1 : size;  // a byte more, or (not above what was read) a block
    if (size >= 2 && data[1] == '7' && !pamHeaderComplete(data, size)) {
        if (size >= kHeaderRoom) e.kind = Extent::Unsized;
        return e;
    }
    Reader in(data, size);
    Header h;
    const Status s = readHeader(in, h);
    if (!s.ok()) {
        // Bytes that ran out may yet make a header; anything else is malformed for good.
        if (s.code != STATUS_READ_FAILED || size >= kHeaderRoom) e.kind = Extent::Unsized;
        return e;
    }
    e.width = h.width;
    e.height = h.height;
    const uint64_t headerBytes = size - in.left();
    // A plain header's last number may go on in the bytes to come.
    if (h.plain && in.atEnd()) return e;
    if (headerOnly) {
        e.kind = Extent::Ends;
        e.bytes = headerBytes;
        return e;
    }
    if (!h.plain) {
        const uint64_t sample = h.maxval < 256 ? 1 : 2;
        const uint64_t bytes = h.packed ? (uint64_t(h.width) + 7) / 8 * h.height
                                        : uint64_t(h.width) * h.height * h.depth * sample;
        e.bytes = headerBytes + bytes;
        e.final = true;
        if (size >= e.bytes) e.kind = Extent::Ends;
        return e;
    }
    // Plain samples are counted over what has arrived, from the last one known whole at the
    // previous call. A number that reaches the end of what was read may go on (PBM's digits
    // are single): it is whole once a byte that is no digit follows.
    Samples samples{in, h};
    const uint64_t count = uint64_t(h.width) * h.height * h.depth;
    uint64_t whole = 0;
    if (at.resume > headerBytes && at.resume <= size) {
        in.skip(size_t(at.resume - headerBytes));
        whole = at.counted;
    }
    e.resume = size - in.left();
    e.counted = whole;
    while (whole < count) {
        uint32_t v;
        if (!samples.next(v)) {
            if (samples.error) e.kind = Extent::Unsized;
            break;
        }
        if (in.atEnd() && h.kind != Kind::Bits) break;
        e.resume = size - in.left();
        e.counted = ++whole;
    }
    if (e.kind == Extent::Unsized) return e;
    if (whole == count) {
        // The image ends with its last sample, but the rest of that line is read too while it
        // is blank: the line end a writer puts there, which the next image in a stream must not
        // start with. (A pipe cannot be peeked: a byte that is neither blank nor a line end,
        // and one that ends a number, are read to be seen, and so taken from the stream.)
        constexpr uint64_t kLineRest = 4096;
        uint64_t end = e.resume;
        while (end < size && end - e.resume < kLineRest &&
               (data[end] == ' ' || data[end] == '\t' || data[end] == '\r'))
            ++end;
        if (end == size && end - e.resume < kLineRest) {
            e.bytes = size + 1;
            return e;
        }
        e.kind = Extent::Ends;
        e.bytes = e.resume;
        return e;
    }
    // What the samples not yet whole take at the least: PBM a digit each; the others a digit and
    // a separator each but the first, which may have begun, and one byte more to end the last.
    const uint64_t open = count - whole;
    e.bytes = size + (h.kind == Kind::Bits ? open : open > 1 ? 2 * (open - 1) : 1);
    return e;
}

Status decodeNetpbm(const uint8_t* data, size_t size, Bitmap& out, const DecodeOptions& options) {
    try {
        Reader in(data, size);
        Header h;
        Status s = readHeader(in, h);
        if (!s.ok()) return s;
        const int32_t w = int32_t(h.width), ht = int32_t(h.height);
        if (!h.plain) {
            // Raw data has an exact size: a file short of it is refused before the bitmap.
            const uint64_t sample = h.maxval < 256 ? 1 : 2;
            const uint64_t data = h.packed ? (uint64_t(h.width) + 7) / 8 * h.height
                                           : uint64_t(h.width) * h.height * h.depth * sample;
            const uint64_t headerBytes = size - in.left();
            if (in.left() < data)
                return Status::fail(STATUS_READ_FAILED, "file ends early: " + std::to_string(size) +
                                                            " of " + std::to_string(headerBytes + data) + " bytes");
        }
        s = checkPixelLimit(h.width, h.height, options);  // after the length: a short file says so
        if (!s.ok()) return s;
        s = out.allocate(w, ht, h.kind == Kind::Bits ? 1 : h.kind == Kind::Grey ? 8 : 32);
        if (!s.ok()) return s;
        if (h.kind == Kind::Bits) {
            out.palette = h.blackIsOne ? std::vector<Rgb>{grey(255), grey(0)}
                                       : std::vector<Rgb>{grey(0), grey(255)};
        } else if (h.kind == Kind::Grey) {
            for (int i = 0; i < 256; ++i) out.palette.push_back(grey(uint8_t(i)));
        }
        if (h.packed) {  // rows of bits from the most significant, as the bitmap keeps them
            const size_t rowBytes = (size_t(w) + 7) / 8;
            for (int32_t y = 0; y < ht; ++y) {
                if (in.left() < rowBytes) return early(h.name);
                std::memcpy(out.row(y), in.here(), rowBytes);
                in.skip(rowBytes);
            }
            return Status::success();
        }
        Samples samples{in, h};
        for (int32_t y = 0; y < ht; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint32_t v[4] = {0, 0, 0, 0};
                for (uint32_t c = 0; c < h.depth; ++c)
                    if (!samples.next(v[c]))
                        return samples.error ? bad(std::string(h.name) + ": " + samples.error)
                                             : early(h.name);
                if (h.kind == Kind::Bits) out.setIndex(x, y, v[0]);
                else if (h.kind == Kind::Grey) out.setIndex(x, y, scale(v[0], h.maxval));
                else out.setPixel(x, y, Rgb{scale(v[0], h.maxval), scale(v[1], h.maxval),
                                            scale(v[2], h.maxval)});
            }
        return Status::success();
    } catch (const std::bad_alloc&) {
        return Status::fail(STATUS_NO_MEMORY);
    }
}

NetpbmRows::NetpbmRows(FileType type, Content content, int32_t width, int32_t height, int bits,
                       const std::vector<Rgb>& palette)
    : width_(width), bits_(bits) {
    const bool pam = type == FileType::Pam;
    if (netpbmByContent(type)) {
        type = content == Content::BlackWhite ? FileType::Pbm
             : content == Content::Grey ? FileType::Pgm : FileType::Ppm;
        greyOnly_ = content != Content::Colour;
    }
    form_ = type == FileType::Ppm ? Form::Ppm : type == FileType::Pgm ? Form::Pgm
          : pam ? Form::PamBits : Form::Pbm;
    const std::string w = std::to_string(width), h = std::to_string(height);
    if (pam) {
        const char* tuple = type == FileType::Pbm ? "BLACKANDWHITE"
                          : type == FileType::Pgm ? "GRAYSCALE" : "RGB";
        header_ = "P7\nWIDTH " + w + "\nHEIGHT " + h + "\nDEPTH " +
                  (type == FileType::Ppm ? "3" : "1") + "\nMAXVAL " +
                  (type == FileType::Pbm ? "1" : "255") + "\nTUPLTYPE " + tuple + "\nENDHDR\n";
    } else {
        header_ = std::string(type == FileType::Pbm ? "P4" : type == FileType::Pgm ? "P5" : "P6") +
                  "\n" + w + " " + h + "\n" + (type == FileType::Pbm ? "" : "255\n");
    }
    const size_t pixels = width > 0 ? size_t(width) : 0;
    rowBytes_ = form_ == Form::Ppm ? pixels * 3 : form_ == Form::Pbm ? (pixels + 7) / 8 : pixels;
    if (bits_ > 8) return;
    const size_t levels = size_t(1) << bits_;
    for (size_t i = 0; i < levels; ++i) {
        const Rgb c = i < palette.size() ? palette[i] : Rgb{};
        const int y = luminance(c);
        lut_[i][0] = form_ == Form::Ppm ? c.r : form_ == Form::Pgm ? uint8_t(y)
                   : form_ == Form::PamBits ? uint8_t(y >= 128) : uint8_t(y < 128);
        lut_[i][1] = c.g;
        lut_[i][2] = c.b;
    }
    if (bits_ == 1)
        for (int v = 0; v < 256; ++v)
            for (int k = 0; k < 8; ++k) {
                const uint8_t out = lut_[(v >> (7 - k)) & 1][0];
                byteBytes_[v][k] = out;
                if (out) bitByte_[v] |= uint8_t(0x80 >> k);
            }
}

void NetpbmRows::encode(const uint8_t* row, uint8_t* out) const {
    const size_t w = width_ > 0 ? size_t(width_) : 0;
    if (form_ == Form::Pbm) std::memset(out, 0, rowBytes_);
    if (bits_ == 32) {
        if (form_ == Form::Ppm) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            // Pixel x goes to out[3x..3x+3] as red, green, blue and a byte the next pixel
            // overwrites (the scratch byte past the row for the last).
            for (size_t x = 0; x < w; ++x) {
                uint32_t v;
                std::memcpy(&v, row + x * 4, 4);
                v = __builtin_bswap32(v) >> 8;
                std::memcpy(out + x * 3, &v, 4);
            }
#else
            for (size_t x = 0; x < w; ++x) {
                out[x * 3] = row[x * 4 + 2];
                out[x * 3 + 1] = row[x * 4 + 1];
                out[x * 3 + 2] = row[x * 4];
            }
#endif
            return;
        }
        for (size_t x = 0; x < w; ++x) {
            const uint8_t* p = row + x * 4;
            const int y = greyOnly_ ? p[2] : luminance(Rgb{p[2], p[1], p[0]});
            if (form_ == Form::Pgm) out[x] = uint8_t(y);
            else if (form_ == Form::PamBits) out[x] = uint8_t(y >= 128);
            else if (y < 128) out[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
        return;
    }
    if (bits_ == 1 && form_ != Form::Ppm) {
        const size_t full = w / 8;
        if (form_ == Form::Pbm) {
            for (size_t i = 0; i < full; ++i) out[i] = bitByte_[row[i]];
            if (w % 8) out[full] = uint8_t(bitByte_[row[full]] & uint8_t(0xff << (8 - w % 8)));
        } else {
            for (size_t i = 0; i < full; ++i) std::memcpy(out + i * 8, byteBytes_[row[i]], 8);
            for (size_t x = full * 8; x < w; ++x) out[x] = byteBytes_[row[full]][x % 8];
        }
        return;
    }
    auto put = [this, out](size_t x, uint32_t index) {
        const uint8_t* e = lut_[index];
        if (form_ == Form::Ppm) {
            out[x * 3] = e[0];
            out[x * 3 + 1] = e[1];
            out[x * 3 + 2] = e[2];
        } else if (form_ == Form::Pbm) {
            if (e[0]) out[x / 8] |= uint8_t(0x80 >> (x % 8));
        } else {
            out[x] = e[0];
        }
    };
    if (bits_ == 8) {
        if (form_ == Form::Pgm || form_ == Form::PamBits) {
            for (size_t x = 0; x < w; ++x) out[x] = lut_[row[x]][0];
        } else {
            for (size_t x = 0; x < w; ++x) put(x, row[x]);
        }
    } else if (bits_ == 4) {
        for (size_t x = 0; x < w; ++x) put(x, x % 2 ? row[x / 2] & 15u : uint32_t(row[x / 2] >> 4));
    } else {
        for (size_t x = 0; x < w; ++x) put(x, packedGet(row, int32_t(x), bits_));
    }
}

namespace {

Content contentFor(const Bitmap& bm, FileType type) {
    return netpbmByContent(type) ? classify(bm) : Content::Colour;
}

}  // namespace

Status encodeNetpbm(const Bitmap& bm, FileType type, std::vector<uint8_t>& out) {
    try {
        if (!isNetpbm(type)) return Status::fail(STATUS_BAD_FORMAT, "not a Netpbm type");
        const NetpbmRows rows(type, contentFor(bm, type), bm.width, bm.height, bm.bitsPerPixel,
                              bm.palette);
        out.assign(rows.header().begin(), rows.header().end());
        const size_t start = out.size(), n = rows.rowBytes();
        out.resize(start + n * size_t(std::max(bm.height, 0)) + 1);  // + the scratch byte
        for (int32_t y = 0; y < bm.height; ++y) rows.encode(bm.row(y), out.data() + start + size_t(y) * n);
        out.pop_back();
        return Status::success();
    } catch (const std::bad_alloc&) {
        return Status::fail(STATUS_NO_MEMORY);
    }
}

Status writeNetpbm(const Bitmap& bm, FileType type, const std::string& path) {
    try {
        if (!isNetpbm(type)) return Status::fail(STATUS_BAD_FORMAT, "not a Netpbm type");
        const NetpbmRows rows(type, contentFor(bm, type), bm.width, bm.height, bm.bitsPerPixel,
                              bm.palette);
        OutputFile file;
        Status status = file.open(path);
        if (!status.ok()) return status;
        file.write(reinterpret_cast<const uint8_t*>(rows.header().data()), rows.header().size());
        const size_t n = rows.rowBytes();
        for (int32_t y = 0; y < bm.height && file.status().ok(); ++y) {
            rows.encode(bm.row(y), file.room(n + 1));
            file.commit(n);
        }
        return file.close();
    } catch (const std::bad_alloc&) {
        return Status::fail(STATUS_NO_MEMORY);
    }
}

}  // namespace xwdhost
