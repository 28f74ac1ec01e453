// Netpbm: PBM, PGM, PPM (plain P1-P3 and raw P4-P6) and PAM (P7), read and written here.
#include <cctype>
#include <cstring>
#include <new>

#include "xwdhost/imageio.h"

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

Status decodeNetpbm(const uint8_t* data, size_t size, Bitmap& out) {
    try {
        Reader in(data, size);
        Header h;
        Status s = readHeader(in, h);
        if (!s.ok()) return s;
        const int32_t w = int32_t(h.width), ht = int32_t(h.height);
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

Status encodeNetpbm(const Bitmap& bm, FileType type, std::vector<uint8_t>& out) {
    try {
        const Content content = classify(bm);
        const bool pam = type == FileType::Pam;
        if (type == FileType::Pnm || pam)
            type = content == Content::BlackWhite ? FileType::Pbm
                 : content == Content::Grey ? FileType::Pgm : FileType::Ppm;
        if (type != FileType::Pbm && type != FileType::Pgm && type != FileType::Ppm)
            return Status::fail(STATUS_BAD_FORMAT, "not a Netpbm type");
        const int32_t w = bm.width, h = bm.height;
        std::string header;
        if (pam) {
            const char* tuple = type == FileType::Pbm ? "BLACKANDWHITE"
                              : type == FileType::Pgm ? "GRAYSCALE" : "RGB";
            header = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                     "\nDEPTH " + (type == FileType::Ppm ? "3" : "1") + "\nMAXVAL " +
                     (type == FileType::Pbm ? "1" : "255") + "\nTUPLTYPE " + tuple + "\nENDHDR\n";
        } else {
            header = std::string(type == FileType::Pbm ? "P4" : type == FileType::Pgm ? "P5" : "P6") +
                     "\n" + std::to_string(w) + " " + std::to_string(h) + "\n" +
                     (type == FileType::Pbm ? "" : "255\n");
        }
        out.assign(header.begin(), header.end());
        const size_t perPixel = type == FileType::Ppm ? 3 : 1;
        const size_t rowBytes = type == FileType::Pbm && !pam ? (size_t(w) + 7) / 8 : size_t(w) * perPixel;
        out.reserve(out.size() + rowBytes * size_t(h));
        std::vector<uint8_t> row(rowBytes);
        for (int32_t y = 0; y < h; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (int32_t x = 0; x < w; ++x) {
                const Rgb c = bm.pixel(x, y);
                if (type == FileType::Ppm) {
                    row[size_t(x) * 3] = c.r;
                    row[size_t(x) * 3 + 1] = c.g;
                    row[size_t(x) * 3 + 2] = c.b;
                } else if (type == FileType::Pgm) {
                    row[size_t(x)] = uint8_t(luminance(c));
                } else if (pam) {  // BLACKANDWHITE: 1 = white
                    row[size_t(x)] = luminance(c) >= 128;
                } else if (luminance(c) < 128) {  // PBM: 1 = black
                    row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
                }
            }
            out.insert(out.end(), row.begin(), row.end());
        }
        return Status::success();
    } catch (const std::bad_alloc&) {
        return Status::fail(STATUS_NO_MEMORY);
    }
}

}  // namespace xwdhost
