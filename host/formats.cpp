/*
 * One constant table ties each file type to its extension, description, reader and writer. The
 * lookups by extension, path or type hand out pointers or references to its rows, which last as
 * long as the program, so callers never free them. The readers and writers give different codecs
 * one signature, each passing on only the options its codec takes.
 */
#include "xwdhost/formats.h"

#include <cctype>

#include "xwdhost/netpbm.h"
#include "xwdhost/png.h"

namespace xwdhost {

namespace {

// The pixel limit holds for XWD too, checked before the bitmap is sized.
Status readXwd(const Source& src, Bitmap& out, const DecodeOptions& options,
               const Progress& progress) {
    // A size of zero or less skips the limit, as a negative one cast to uint64_t would look
    // enormous; load() receives it unchanged.
    if (src.info.width > 0 && src.info.height > 0) {
        const Status st = checkPixelLimit(uint64_t(src.info.width), uint64_t(src.info.height), options);
        if (!st.ok()) return st;
    }
    return load(src.kernelName, src.info, out, progress, src.lengthChecked);
}

Status readPng(const Source& src, Bitmap& out, const DecodeOptions& options, const Progress&) {
    return decodePng(src.bytes, src.size, out, options);
}

Status readNetpbm(const Source& src, Bitmap& out, const DecodeOptions& options, const Progress&) {
    return decodeNetpbm(src.bytes, src.size, out, options);
}

Status writeXwd(const Bitmap& bm, const std::string& path, const WriteOptions& opt,
                const Progress& progress) {
    // A bpp of 0 picks the depth from the bitmap: 24 without a palette, otherwise 1, 4 or 8 by
    // palette size, so 16 colours give 4 and 17 give 8.
    return save(path, bm, opt.format, opt.bpp ? opt.bpp : defaultDepth(bm), progress);
}

Status writePng(const Bitmap& bm, const std::string& path, const WriteOptions& opt, const Progress&) {
    PngWriteOptions png;
    png.level = opt.compression;
    png.threads = opt.threads;
    png.rows = opt.rows;
    return writePngFile(bm, path, png);
}

// The type is a template argument because the writer signature has no room for it; each instance
// is a plain function the table can point to.
template <FileType T>
Status writeNetpbmAs(const Bitmap& bm, const std::string& path, const WriteOptions&,
                     const Progress&) {
    return writeNetpbm(bm, T, path);
}

// Extensions must be lower case, since lookups lower only the caller's text. Row order is also the
// order of the lists shown to users.
const Format kFormats[] = {
    {"xwd", FileType::Xwd, nullptr, readXwd, writeXwd, false},
    {"png", FileType::Png, nullptr, readPng, writePng, false},
    {"pbm", FileType::Pbm, "1 bit, black where luminance < 128", readNetpbm,
     writeNetpbmAs<FileType::Pbm>, true},
    {"pgm", FileType::Pgm, "grey", readNetpbm, writeNetpbmAs<FileType::Pgm>, true},
    {"ppm", FileType::Ppm, "RGB", readNetpbm, writeNetpbmAs<FileType::Ppm>, true},
    {"pnm", FileType::Pnm, "PBM, PGM or PPM by content", readNetpbm,
     writeNetpbmAs<FileType::Pnm>, true},
    {"pam", FileType::Pam, "BLACKANDWHITE, GRAYSCALE or RGB by content", readNetpbm,
     writeNetpbmAs<FileType::Pam>, true},
};

}  // namespace

const Format* formatOfExtension(std::string ext) {
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    // The cast matters: tolower is undefined for negative char values other than EOF.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const Format& f : kFormats)
        if (ext == f.extension) return &f;
    return nullptr;
}

// A dot before the last slash belongs to a directory, so "a.b/c" has no format.
const Format* formatOfPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    return formatOfExtension(path.substr(dot + 1));
}

const Format& formatOf(FileType type) {
    for (const Format& f : kFormats)
        if (f.type == type) return f;
    return kFormats[0];  // not reached: every input type has a row
}

// "png:out" gives the PNG row and "out". A single letter before the colon, as in "C:/x.png", is a
// drive, and an unknown prefix leaves the text whole.
PrefixedName splitPrefix(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon != std::string::npos && colon >= 2)
        if (const Format* f = formatOfExtension(text.substr(0, colon)))
            if (text[0] != '.') return {f, text.substr(colon + 1)};
    return {nullptr, text};
}

bool prefixFits(const Format& prefix, FileType content) {
    if (isNetpbm(prefix.type)) return isNetpbm(content);
    return prefix.type == content;
}

const char* typeName(FileType type) {
    switch (type) {
        case FileType::Xwd: return "XWD";
        case FileType::Png: return "PNG";
        case FileType::Pbm: return "PBM";
        case FileType::Pgm: return "PGM";
        case FileType::Ppm: return "PPM";
        case FileType::Pnm: return "PNM";
        case FileType::Pam: return "PAM";
        case FileType::Unknown: break;
    }
    return "unknown";
}

std::string extensionList(const char* prefix) {
    std::string out;
    const size_t n = sizeof kFormats / sizeof kFormats[0];
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += i + 1 == n ? " or " : ", ";
        out += std::string(prefix) + kFormats[i].extension;
    }
    return out;
}

std::string contentList() {
    std::string out;
    for (const Format& f : kFormats) {
        if (!out.empty()) out += ", ";
        out += std::string(".") + f.extension;
        if (f.content) out += std::string(" (") + f.content + ")";
    }
    return out;
}

}  // namespace xwdhost
