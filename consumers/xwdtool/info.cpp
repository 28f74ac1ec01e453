// xwdtool info: what the module says about each XWD file (its figures: format, size, bits per
// pixel, data size, compression), what the file's header holds (read by the host for display
// only), whether the file is long enough for its header and, with --check, whether it loads.
#include "commands.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "options.h"
#include "xwdhost/files.h"
#include "xwdhost/formats.h"
#include "xwdhost/host.h"
#include "xwdhost/input.h"
#include "xwdhost/xwd_header.h"

namespace xwdtool {
namespace {

using namespace xwdhost;


// Bytes of a window name shown on a terminal; the JSON carries all kWindowNameCap.
constexpr size_t kShownNameBytes = 80;

// Bytes of the well-formed UTF-8 sequence at s[i], or 0: no overlong forms, no surrogates
// (U+D800 to U+DFFF), nothing above U+10FFFF.
size_t utf8Length(const std::string& s, size_t i) {
    auto at = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    size_t n;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (c >= 0xc2 && c <= 0xdf) n = 2;
    else if (c >= 0xe0 && c <= 0xef) n = 3, low = c == 0xe0 ? 0xa0 : 0x80, high = c == 0xed ? 0x9f : 0xbf;
    else if (c >= 0xf0 && c <= 0xf4) n = 4, low = c == 0xf0 ? 0x90 : 0x80, high = c == 0xf4 ? 0x8f : 0xbf;
    else return 0;
    if (i + n > s.size() || at(i + 1) < low || at(i + 1) > high) return 0;
    for (size_t k = 2; k < n; ++k)
        if ((at(i + k) & 0xc0) != 0x80) return 0;
    return n;
}

std::string json(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c < 0x80) {
            out += char(c);
        } else {  // valid UTF-8 passes through; every byte of an invalid sequence is U+FFFD
            const size_t n = utf8Length(s, i);
            if (n) {
                out.append(s, i, n);
                i += n - 1;
            } else {
                out += "\\ufffd";
            }
        }
    }
    return out + "\"";
}

std::string formatName(int32_t id) {
    return id == FORMAT_XWD_X11 ? "X11" : id == FORMAT_XWD_X10 ? "X10" : "unknown";
}

// A window name for the terminal: printable ASCII as it is, every other byte (and the quote
// and backslash) escaped, at most kShownNameBytes of it, "..." when there is more.
std::string printable(const std::string& name, bool cut) {
    std::string out = "\"";
    for (size_t i = 0; i < name.size() && i < kShownNameBytes; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    out += '"';
    if (cut || name.size() > kShownNameBytes) out += "...";
    return out;
}

std::string hex(int64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%06" PRIx64, uint64_t(v));
    return buf;
}

// What the host could not decode whatever the rest of the file holds: a size without pixels,
// bits per pixel the host has no layout for, an X10 colour count below zero. These are what
// convert refuses before reading any pixel.
Status undecodable(const ImageInfo& inf, const XwdHeader* header) {
    if (inf.width < 1 || inf.height < 1)
        return Status::fail(STATUS_BAD_FORMAT, "image size " + std::to_string(inf.width) + " x " +
                                                   std::to_string(inf.height) + " cannot be decoded");
    const int32_t bits = inf.bitsPerPixel;
    if (bits != 32 && (bits < 1 || bits > 8))
        return Status::fail(STATUS_BAD_BITS_PER_PIXEL,
                            std::to_string(bits) + " bits per pixel cannot be decoded (1 to 8 or 32)");
    if (header && header->generation == 10 && header->get(XwdFieldId::WindowNcolors) < 0)
        return Status::fail(STATUS_NO_MEMORY, "X10 colour count " +
                                                  std::to_string(header->get(XwdFieldId::WindowNcolors)) +
                                                  " is invalid");
    return Status::success();
}

// Rows that go nowhere: a load for its status only.
class DiscardRows : public RowSink {
public:
    void begin(const std::vector<Rgb>&) override {}
    bool row(int32_t, const uint8_t*) override { return true; }
};

struct InfoOptions {
    bool json = false, check = false, verbose = false;
};

struct Report {
    std::string file;
    ImageInfo info{};
    bool haveHeader = false;
    XwdHeader header;
    Status problem;      // why the file fails: undecodable, short, or (--check) does not load
    bool checked = false;
};

// The file's own figures first: its bits per pixel and image data as it lays them out.
int64_t fileBits(const Report& r) { return r.haveHeader ? r.header.fileBitsPerPixel() : r.info.bitsPerPixel; }
uint64_t fileData(const Report& r) { return r.haveHeader ? r.header.imageBytes() : uint64_t(r.info.dataSize); }
// What the module delivers, when it is not that: its rows' bits per pixel and its data size
// (its own formula, in 64 bits).
bool deliveredDiffers(const Report& r) {
    return r.haveHeader && (fileBits(r) != r.info.bitsPerPixel || fileData(r) != r.header.dataBytes());
}

std::string compressionOf(const ImageInfo& inf) {
    return std::string(inf.compression, strnlen(inf.compression, sizeof inf.compression));
}

void printText(const Report& r) {
    const ImageInfo& inf = r.info;
    std::string out = r.file + ": " + formatName(inf.format) + ", " + std::to_string(inf.width) +
                      " x " + std::to_string(inf.height) + ", " + std::to_string(fileBits(r)) +
                      " bits per pixel, data size " + std::to_string(fileData(r)) +
                      " bytes, compression " + compressionOf(inf) + "\n";
    if (deliveredDiffers(r))
        out += "  loads as rows of " + std::to_string(inf.bitsPerPixel) +
               " bits per pixel; the module's data size " + std::to_string(r.header.dataBytes()) +
               " bytes\n";
    if (r.haveHeader) {
        const XwdHeader& h = r.header;
        auto n = [&h](XwdFieldId id) { return std::to_string(h.get(id)); };
        if (h.generation == 11) {
            out += "  depth " + n(XwdFieldId::PixmapDepth) + ", " + n(XwdFieldId::BitsPerPixel) +
                   " bits per pixel in the file, " + pixmapFormatName(h) + ", " +
                   visualClassName(h.get(XwdFieldId::VisualClass)) + "\n";
            out += "  byte order " + bitOrderName(h.get(XwdFieldId::ByteOrder)) + ", bit order " +
                   bitOrderName(h.get(XwdFieldId::BitmapBitOrder)) + ", bitmap unit " + n(XwdFieldId::BitmapUnit) +
                   ", bitmap pad " + n(XwdFieldId::BitmapPad) + ", " + n(XwdFieldId::BytesPerLine) +
                   " bytes per line\n";
            out += "  colour map " + n(XwdFieldId::Ncolors) + " entries, colormap_entries " +
                   n(XwdFieldId::ColormapEntries) + ", masks " + hex(h.get(XwdFieldId::RedMask)) + " " +
                   hex(h.get(XwdFieldId::GreenMask)) + " " + hex(h.get(XwdFieldId::BlueMask)) + ", " +
                   n(XwdFieldId::BitsPerRgb) + " bits per rgb\n";
        } else {
            out += "  depth " + n(XwdFieldId::DisplayPlanes) + " (display planes), " + pixmapFormatName(h) +
                   ", display type " + n(XwdFieldId::DisplayType) + "\n";
            out += "  colour map " + n(XwdFieldId::WindowNcolors) + " entries\n";
        }
        out += "  window " + printable(h.windowName, h.windowNameCut) + ", " + n(XwdFieldId::WindowWidth) +
               " x " + n(XwdFieldId::WindowHeight) + " at " + n(XwdFieldId::WindowX) + "," + n(XwdFieldId::WindowY) +
               ", border " + n(XwdFieldId::WindowBdrwidth) + "\n";
    }
    if (r.checked) out += "  check: " + (r.problem.ok() ? std::string("ok") : statusWords(r.problem)) + "\n";
    std::fputs(out.c_str(), stdout);
}

void printJson(const Report& r, bool verbose) {
    const ImageInfo& inf = r.info;
    std::string out = "{\"file\":" + json(r.file) + ",\"format\":\"" + formatName(inf.format) +
                      "\",\"formatId\":" + std::to_string(inf.format) +
                      ",\"width\":" + std::to_string(inf.width) +
                      ",\"height\":" + std::to_string(inf.height) +
                      ",\"bitsPerPixel\":" + std::to_string(fileBits(r)) +
                      ",\"dataSize\":" + std::to_string(fileData(r)) +
                      ",\"compression\":" + json(compressionOf(inf));
    if (deliveredDiffers(r))
        out += ",\"delivered\":{\"bitsPerPixel\":" + std::to_string(inf.bitsPerPixel) +
               ",\"dataSize\":" + std::to_string(r.header.dataBytes()) + "}";
    if (r.haveHeader) {
        out += ",\"header\":{";
        for (const XwdField& f : r.header.fields)
            out += "\"" + std::string(f.name()) + "\":" + std::to_string(f.value) + ",";
        out += "\"window_name\":" + json(r.header.windowName) + "}";
    }
    if (r.checked) out += ",\"check\":" + json(r.problem.ok() ? "ok" : statusWords(r.problem));
    if (!r.problem.ok()) {
        out += ",\"error\":" + json(statusWords(r.problem));
        if (verbose) out += ",\"status\":" + std::to_string(r.problem.code);
    }
    std::fputs((out + "}\n").c_str(), stdout);
}

// A file that gives no report: a JSON object with its error, or nothing; the reason on
// standard error.
void reportFailure(const std::string& file, const Status& st, const InfoOptions& opt) {
    if (opt.json) {
        std::string out = "{\"file\":" + json(file) + ",\"error\":" + json(statusWords(st));
        if (opt.verbose) out += ",\"status\":" + std::to_string(st.code);
        std::fputs((out + "}\n").c_str(), stdout);
        std::fflush(stdout);
    }
    std::fprintf(stderr, "%s\n", failure(file, st).c_str());
}

// The first bytes of a file that is no XWD file: which type it is, or that it is none of ours.
Status notXwd(const std::string& file, const Input& in) {
    if (in.type() != FileType::Unknown)
        return Status::fail(STATUS_BAD_FORMAT, std::string("a ") + typeName(in.type()) +
                                                   " file, not XWD (info describes XWD files; convert reads " +
                                                   typeName(in.type()) + ")");
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(file, ec);
    return unknownType(ec ? kTypeBytes : size_t(std::min<uintmax_t>(size, kTypeBytes)));
}

// One file ("-": standard input): its report on standard output, its failure on standard
// error; true when it did not fail. Inputs that are no regular file (standard input, a FIFO,
// /dev/stdin, <(...)) are read once, as far as their header and colour map (with --check,
// their picture), and every part of the report comes from those bytes.
bool infoOne(const std::string& file, const InfoOptions& opt) {
    Input in;
    StreamOptions stream;
    stream.headerOnly = !opt.check;
    Status st = in.open(file, stream);
    const std::string name = in.kernelName();
    Report r;
    r.file = file;
    // Another type of ours is named; a file that no signature fits says which types are read
    // (unless it cannot be opened: the module's open tells why).
    if (st.ok() && in.type() != FileType::Xwd && in.type() != FileType::Unknown) st = notXwd(name, in);
    if (st.ok()) st = info(name, r.info);
    if (!st.ok() && st.code != STATUS_OPEN_FAILED && in.type() == FileType::Unknown && isRegularFile(name))
        st = notXwd(name, in);
    if (st.ok() && formatName(r.info.format) == "unknown")
        st = Status::fail(STATUS_BAD_FORMAT, "module reports unknown format " + std::to_string(r.info.format));
    if (!st.ok()) {
        reportFailure(file, st, opt);
        return false;
    }
    r.haveHeader = readXwdHeader(name, r.header).ok();
    r.problem = undecodable(r.info, r.haveHeader ? &r.header : nullptr);
    // The length of an input held only as far as its colour map says nothing.
    if (r.problem.ok() && !in.headerOnly()) r.problem = checkXwdLength(name);
    if (r.problem.ok() && !opt.check) r.problem = checkHeaderDecodes(name, r.info);
    if (opt.check) {
        r.checked = true;
        if (r.problem.ok()) {
            DiscardRows sink;
            r.problem = loadRows(name, r.info, sink);
        }
    }
    if (opt.json) printJson(r, opt.verbose);
    else printText(r);
    if (!r.problem.ok()) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", failure(file, r.problem).c_str());
    }
    return r.problem.ok();
}

}  // namespace

std::string infoHelp() {
    return "usage: xwdtool info [--json] [--check] [-v] FILE...\n"
           "\n"
           "For each XWD file (\"-\": standard input): format X11 or X10, width, height, the\n"
           "file's bits per pixel and data size, compression; the rows the module delivers where\n"
           "they differ (\"loads as rows of 32 bits per pixel\"); then what the header holds:\n"
           "depth, bits per pixel in the file, pixmap format (ZPixmap, XYPixmap, XYBitmap; X10\n"
           "ZFormat, XYFormat), visual class, byte and bit order, bitmap unit and pad, bytes per\n"
           "line, colour-map entries, masks and the window name.\n"
           "A file fails (exit 1, the reason on standard error, the others still reported) when\n"
           "it is no XWD file, when the module cannot decode its header, when it is shorter than\n"
           "its header says (\"file ends early: N of M bytes\") or, with --check, when it does not\n"
           "load. Standard input and FIFOs are read once, as far as their header and colour map\n"
           "(with --check, their picture).\n"
           "\n"
           "options:\n" +
           optionsHelp(kInfo);
}

int runInfo(const std::vector<std::string>& args, size_t at) {
    InfoOptions opt;
    OptionReader opts(args, at, optionSpecs(kInfo));
    while (opts.next()) {
        switch (opts.id()) {
            case kJson: opt.json = true; break;
            case kCheck: opt.check = true; break;
            case kVerbose: setVerbose(); break;
            case kHelp: std::fputs(infoHelp().c_str(), stdout); return 0;
            case kModule: setModulePath(opts.value()); break;
        }
    }
    const std::vector<std::string>& files = opts.operands();
    if (files.empty()) usage("info needs a file");
    opt.verbose = verbose();
    for (const std::string& f : files)
        if (f == "-" && stdinIsTerminal()) {
            std::fprintf(stderr, "xwdtool: standard input is a terminal: give an image through a pipe "
                                 "or a redirection\n");
            return 1;
        }
    if (!moduleReady()) return 1;
    int rc = 0;
    for (const std::string& f : files)
        if (!infoOne(f, opt)) rc = 1;
    std::fflush(stdout);
    return rc;
}

}  // namespace xwdtool
