/*
 * Binds each file type to the functions that read and write it. Small adapters give the XWD, PNG
 * and Netpbm codecs the two signatures a table row stores, and the lookups by extension, path or
 * type hand out rows of that constant table, so their results stay valid while the program runs.
 * The help lists walk the same rows, so a new row appears there by itself.
 */
#include "formats.h"

#include <cctype>

namespace xwdtool {

using namespace xwdhost;

namespace {

// Goes back to the path for the pixels and takes only the header figures from the probe; the PNG
// and Netpbm readers decode the bytes the probe holds and ignore path and progress.
Status readXwd(const std::string& path, const ImageProbe& probe, Bitmap& out,
               const Progress& progress) {
    return load(path, probe.info, out, progress);
}

Status readPng(const std::string&, const ImageProbe& probe, Bitmap& out, const Progress&) {
    return decodePng(probe.bytes.data(), probe.bytes.size(), out);
}

Status readNetpbm(const std::string&, const ImageProbe& probe, Bitmap& out, const Progress&) {
    return decodeNetpbm(probe.bytes.data(), probe.bytes.size(), out);
}

Status writeXwd(const Bitmap& bm, const std::string& path, const WriteOptions& opt,
                const Progress& progress) {
    return save(path, bm, opt.format, opt.bpp ? opt.bpp : defaultDepth(bm), progress);
}

Status writePng(const Bitmap& bm, const std::string& path, const WriteOptions&, const Progress&) {
    std::vector<uint8_t> bytes;
    Status st = encodePng(bm, bytes);
    // The path is touched only after the whole image is encoded in memory, so a failed encode
    // leaves a file there as it was.
    if (st.ok()) st = writeFile(path, bytes);
    return st;
}

// The type is a template argument because a table row holds a plain function pointer, which cannot
// carry a captured value.
template <FileType T>
Status writeNetpbmAs(const Bitmap& bm, const std::string& path, const WriteOptions&,
                     const Progress&) {
    return writeNetpbm(bm, T, path);
}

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
    // The cast matters: tolower is undefined for negative values other than EOF, which bytes above
    // 0x7f become where char is signed.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const Format& f : kFormats)
        if (ext == f.extension) return &f;
    return nullptr;
}

const Format* formatOfPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a folder: in "out.d/image" the dot is at 3 and the
    // slash at 5, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    return formatOfExtension(path.substr(dot + 1));
}

const Format& formatOf(FileType type) {
    for (const Format& f : kFormats)
        if (f.type == type) return f;
    return kFormats[0];  // not reached: every input type has a row
}

std::string extensionList(const char* prefix) {
    std::string out;
    const size_t n = sizeof kFormats / sizeof kFormats[0];
    for (size_t i = 0; i < n; ++i) {
        // With seven rows, i = 1 to 5 put a comma in front and i = 6, the last, puts " or ".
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

}  // namespace xwdtool
