// xwdtool: information about XWD files, and conversion between XWD, PNG and Netpbm files,
// using the XWD filter module through the reference host.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "progress.h"
#include "xwdhost/files.h"
#include "xwdhost/host.h"
#include "xwdhost/imageio.h"

#ifndef XWDTOOL_VERSION
#define XWDTOOL_VERSION "0"
#endif

namespace {

using namespace xwdhost;
using xwdtool::ProgressBar;

#if defined(_WIN32)
#define XWDTOOL_MODULE_FILE "xwdfilter.dll"
const char* const kSeparators = "/\\";  // Windows takes both in a path
#else
#define XWDTOOL_MODULE_FILE "libxwdfilter.so"
const char* const kSeparators = "/";
#endif

bool isSeparator(char c) { return c != '\0' && std::strchr(kSeparators, c) != nullptr; }

const char* const kUsage =
    "usage: xwdtool info [--json] FILE...\n"
    "       xwdtool convert [options] INPUT OUTPUT\n"
    "       xwdtool convert [options] --to EXT -o DIR FILE...\n";

const char* const kHelp =
    "xwdtool: information about XWD (X Window Dump) files, and conversion between XWD, PNG\n"
    "and Netpbm files through the XWD filter module.\n"
    "\n"
    "usage: xwdtool [--module PATH] COMMAND [options] FILE...\n"
    "\n"
    "commands:\n"
    "  info [--json] FILE...      format (X11 or X10), width, height, bits per pixel, data\n"
    "                             size and compression of each XWD file\n"
    "  convert INPUT OUTPUT       convert one file; the output type follows OUTPUT's extension\n"
    "  convert --to EXT -o DIR FILE...\n"
    "                             convert each FILE to DIR/<name>.EXT\n"
    "\n"
    "options:\n"
    "  --json              info: one JSON object per line\n"
    "  --x11               XWD output in the X11 format (default)\n"
    "  --x10               XWD output in the X10 format\n"
    "  --bpp N             XWD output bits per pixel: 1, 4, 8, 16, 24 or 32 (default: 1, 4 or\n"
    "                      8 for palette images by palette size, 8 for grey, 24 for colour)\n"
    "  --to EXT            output type of a batch: xwd, png, pbm, pgm, ppm, pnm or pam\n"
    "  -o, --output-dir DIR  folder of a batch's outputs (must exist)\n"
    "  -j, --jobs N        convert N files at a time (default 1)\n"
    "  -q, --quiet         no progress bar\n"
    "  --module PATH       the filter module to load (default: " XWDTOOL_MODULE_FILE
    " beside xwdtool)\n"
    "  -h, --help          this help\n"
    "  --version           the version\n"
    "\n"
    "Input type by content: XWD (when the module recognises it), PNG, Netpbm P1-P7.\n"
    "Output type by extension: .xwd, .png, .pbm (1 bit, black where luminance < 128),\n"
    ".pgm (grey), .ppm (RGB), .pnm and .pam (black and white, grey or RGB by content).\n"
    "An existing output is replaced only when the conversion succeeds.\n"
    "A progress bar appears on standard error for long conversions when it is a terminal.\n"
    "Exit status: 0 success, 1 a file failed, 2 usage error.\n";

const char* const kConvertHelp =
    "usage: xwdtool convert [options] INPUT OUTPUT\n"
    "       xwdtool convert [options] --to EXT -o DIR FILE...\n"
    "\n"
    "Input type by content: XWD, PNG, Netpbm P1-P7 (alpha is dropped). Output type by the\n"
    "extension of OUTPUT (or --to): .xwd, .png, .pbm (1 bit), .pgm (grey), .ppm (RGB),\n"
    ".pnm (PBM, PGM or PPM by content), .pam (BLACKANDWHITE, GRAYSCALE or RGB by content).\n"
    "\n"
    "options:\n"
    "  --x11               XWD output in the X11 format (default)\n"
    "  --x10               XWD output in the X10 format\n"
    "  --bpp N             XWD output bits per pixel: 1, 4, 8, 16, 24 or 32 (default: 1, 4 or\n"
    "                      8 for palette images by palette size, 8 for grey, 24 for colour);\n"
    "                      8 bits or fewer reduce the colours (exact palette when they fit,\n"
    "                      else median cut with dithering; 1 bit: black and white)\n"
    "  --to EXT            batch: output type xwd, png, pbm, pgm, ppm, pnm or pam\n"
    "  -o, --output-dir DIR  batch: folder of the outputs (must exist)\n"
    "  -j, --jobs N        batch: convert N files at a time (default 1)\n"
    "  -q, --quiet         no progress bar\n"
    "  --module PATH       the filter module to load\n"
    "  -h, --help          this help\n";

struct UsageError {
    std::string message;
};

[[noreturn]] void usage(const std::string& message) { throw UsageError{message}; }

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
        } else {  // UTF-8 passes through; a byte that starts no valid sequence becomes U+FFFD
            const size_t n = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
            bool valid = n > 0 && c < 0xf5 && i + n <= s.size();
            for (size_t k = 1; valid && k < n; ++k)
                valid = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
            if (valid) {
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

std::string failure(const std::string& file, const Status& status) {
    return "xwdtool: " + file + ": " + describe(status);
}

bool moduleReady() {
    const Status st = loadModule();
    if (!st.ok()) std::fprintf(stderr, "xwdtool: %s\n", st.detail.c_str());
    return st.ok();
}

// Splits "--name=value"; returns the value for an option that takes one.
struct Args {
    std::vector<std::string> list;
    size_t at = 0;
    bool more() const { return at < list.size(); }
    std::string value(const std::string& name, const std::string& inlineValue, bool hasInline) {
        if (hasInline) return inlineValue;
        if (at >= list.size()) usage("option " + name + " needs a value");
        return list[at++];
    }
};

int parseInt(const std::string& name, const std::string& text) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 0 || v > 100000) usage("bad value for " + name + ": '" + text + "'");
    return int(v);
}

int runInfo(Args& args) {
    bool asJson = false;
    std::vector<std::string> files;
    bool options = true;
    while (args.more()) {
        const std::string a = args.list[args.at++];
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--json") {
            asJson = true;
        } else if (options && (a == "--help" || a == "-h")) {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (options && (a == "--module" || a.rfind("--module=", 0) == 0)) {
            setModulePath(args.value("--module", a.substr(a.find('=') + 1), a.find('=') != std::string::npos));
        } else if (options && a.size() > 1 && a[0] == '-') {
            usage("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) usage("info needs a file");
    if (!moduleReady()) return 1;
    int rc = 0;
    for (const std::string& f : files) {
        ImageInfo inf{};
        Status st = info(f, inf);
        if (st.ok() && formatName(inf.format) == "unknown")
            st = Status::fail(STATUS_BAD_FORMAT, "module reports unknown format " + std::to_string(inf.format));
        if (!st.ok()) {
            std::fprintf(stderr, "%s\n", failure(f, st).c_str());
            rc = 1;
            continue;
        }
        const std::string compression(inf.compression, strnlen(inf.compression, sizeof inf.compression));
        if (asJson) {
            std::printf("{\"file\":%s,\"format\":\"%s\",\"formatId\":%d,\"width\":%d,\"height\":%d,"
                        "\"bitsPerPixel\":%d,\"dataSize\":%u,\"compression\":%s}\n",
                        json(f).c_str(), formatName(inf.format).c_str(), inf.format, inf.width,
                        inf.height, inf.bitsPerPixel, inf.dataSize, json(compression).c_str());
        } else {
            std::printf("%s: %s, %d x %d, %d bits per pixel, data size %u bytes, compression %s\n",
                        f.c_str(), formatName(inf.format).c_str(), inf.width, inf.height,
                        inf.bitsPerPixel, inf.dataSize, compression.c_str());
        }
    }
    std::fflush(stdout);
    return rc;
}

struct ConvertOptions {
    int32_t format = FORMAT_XWD_X11;
    bool formatGiven = false;
    int32_t bpp = 0;  // 0: by the source
    bool quiet = false;
};

// Converts one file; on failure tells which file (input or output) and why.
bool convertOne(const std::string& input, const std::string& output, FileType outType,
                const ConvertOptions& opt, ProgressBar* bar, std::string& error) {
    const bool toXwd = outType == FileType::Xwd;
    // XWD to Netpbm holds no bitmap: the rows go from the module to the file.
    ImageInfo inf{};
    if (isNetpbm(outType) && info(input, inf).ok()) {
        const bool scan = netpbmByContent(outType);
        const Progress scanProgress = bar && scan ? bar->rows(0, 2) : Progress{};
        const Progress writeProgress = bar ? bar->rows(scan ? 1 : 0, scan ? 2 : 1) : Progress{};
        bool inputFailed = false;
        const Status st = streamXwdToNetpbm(input, inf, outType, output, inputFailed, scanProgress,
                                            writeProgress);
        if (!st.ok()) error = failure(inputFailed ? input : output, st);
        return st.ok();
    }
    Bitmap bm;
    FileType inType = FileType::Unknown;
    Progress readProgress = bar ? bar->rows(0, toXwd ? 2 : 1) : Progress{};
    Status st = readImage(input, bm, &inType, &readProgress);
    if (!st.ok()) {
        error = failure(input, st);
        return false;
    }
    ReplaceFile file;
    st = file.open(output);
    if (st.ok()) {
        if (toXwd) {
            const int32_t depth = opt.bpp ? opt.bpp : defaultDepth(bm);
            st = save(file.tempPath(), bm, opt.format, depth, bar ? bar->rows(1, 2) : Progress{});
        } else {
            if (outType == FileType::Png) {
                std::vector<uint8_t> bytes;
                st = encodePng(bm, bytes);
                if (st.ok()) st = writeFile(file.tempPath(), bytes);
            } else {
                st = writeNetpbm(bm, outType, file.tempPath());
            }
        }
    }
    if (st.ok()) st = file.commit();
    if (!st.ok()) {
        error = failure(output, st);
        return false;
    }
    return true;
}

std::string baseName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && isSeparator(p.back())) p.pop_back();
    const size_t slash = p.find_last_of(kSeparators);
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

int runConvert(Args& args) {
    ConvertOptions opt;
    std::string to, dir;
    bool haveDir = false;
    int jobs = 1;
    std::vector<std::string> files;
    bool options = true;
    while (args.more()) {
        const std::string a = args.list[args.at++];
        const size_t eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
        const std::string name = eq == std::string::npos ? a : a.substr(0, eq);
        const std::string inl = eq == std::string::npos ? "" : a.substr(eq + 1);
        const bool hasInl = eq != std::string::npos;
        if (!options || a == "-" || a.empty() || a[0] != '-') {
            files.push_back(a);
        } else if (a == "--") {
            options = false;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kConvertHelp, stdout);
            return 0;
        } else if (a == "--x11" || a == "--x10") {
            opt.format = a == "--x11" ? FORMAT_XWD_X11 : FORMAT_XWD_X10;
            opt.formatGiven = true;
        } else if (name == "--bpp") {
            const int v = parseInt("--bpp", args.value(name, inl, hasInl));
            if (v != 1 && v != 4 && v != 8 && v != 16 && v != 24 && v != 32)
                usage("--bpp must be 1, 4, 8, 16, 24 or 32");
            opt.bpp = v;
        } else if (a == "-q" || a == "--quiet") {
            opt.quiet = true;
        } else if (name == "--to") {
            to = args.value(name, inl, hasInl);
            if (!to.empty() && to[0] == '.') to.erase(0, 1);
        } else if (name == "--output-dir" || a == "-o" || a.rfind("-o", 0) == 0) {
            dir = name == "--output-dir" ? args.value(name, inl, hasInl)
                  : a.size() > 2 ? a.substr(2) : args.value("-o", "", false);
            haveDir = true;
        } else if (name == "--jobs" || a == "-j" || a.rfind("-j", 0) == 0) {
            const std::string v = name == "--jobs" ? args.value(name, inl, hasInl)
                                  : a.size() > 2 ? a.substr(2) : args.value("-j", "", false);
            jobs = parseInt("-j", v);
            if (jobs < 1) usage("-j needs at least 1");
        } else if (name == "--module") {
            setModulePath(args.value(name, inl, hasInl));
        } else {
            usage("unknown option " + a);
        }
    }

    struct Task {
        std::string input, output;
    };
    std::vector<Task> tasks;
    FileType outType;
    if (!to.empty() || haveDir) {
        if (to.empty() || !haveDir) usage("a batch needs both --to EXT and -o DIR");
        outType = typeFromExtension("x." + to);
        if (outType == FileType::Unknown) usage("unknown output type '" + to + "'");
        if (files.empty()) usage("convert needs at least one input file");
        if (dir.empty()) dir = ".";
        for (const std::string& f : files)
            tasks.push_back({f, dir + (isSeparator(dir.back()) ? "" : "/") + baseName(f) + "." + to});
    } else {
        if (files.size() != 2) usage("convert needs INPUT and OUTPUT");
        outType = typeFromExtension(files[1]);
        if (outType == FileType::Unknown)
            usage("cannot tell the output type of '" + files[1] +
                  "' (use .xwd, .png, .pbm, .pgm, .ppm, .pnm or .pam)");
        tasks.push_back({files[0], files[1]});
    }
    if ((opt.bpp || opt.formatGiven) && outType != FileType::Xwd)
        usage("--bpp, --x10 and --x11 apply to XWD output only");
    if (!moduleReady()) return 1;

    const bool single = tasks.size() == 1;
    ProgressBar bar(!opt.quiet && stderrIsTerminal(),
                    single ? "xwdtool: " + tasks[0].input : std::string("xwdtool"));
    std::vector<std::string> errors(tasks.size());
    std::vector<char> ok(tasks.size(), 0);
    // Two inputs with one output name: the later ones fail.
    std::map<std::string, size_t> firstWith;
    for (size_t i = 0; i < tasks.size(); ++i) {
        auto [it, added] = firstWith.emplace(tasks[i].output, i);
        if (!added)
            errors[i] = "xwdtool: " + tasks[i].input + ": same output " + tasks[i].output +
                        " as " + tasks[it->second].input;
    }
    std::atomic<size_t> next{0}, done{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < tasks.size();) {
            if (errors[i].empty()) {
                std::string error;
                ok[i] = convertOne(tasks[i].input, tasks[i].output, outType, opt,
                                   single ? &bar : nullptr, error);
                errors[i] = error;
            }
            if (!errors[i].empty()) bar.message(errors[i]);
            if (!single) bar.update(double(++done) / double(tasks.size()));
        }
    };
    const int threads = int(std::min<size_t>(size_t(jobs), tasks.size()));
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    bar.clear();
    for (char k : ok)
        if (!k) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    for (int i = 1; i < argc; ++i) args.list.push_back(argv[i]);
    try {
        while (args.more()) {
            const std::string a = args.list[args.at++];
            if (a == "--help" || a == "-h") {
                std::fputs(kHelp, stdout);
                return 0;
            }
            if (a == "--version") {
                std::printf("xwdtool %s\n", XWDTOOL_VERSION);
                return 0;
            }
            if (a == "--module" || a.rfind("--module=", 0) == 0) {
                const size_t eq = a.find('=');
                setModulePath(args.value("--module", eq == std::string::npos ? "" : a.substr(eq + 1),
                                         eq != std::string::npos));
                continue;
            }
            if (a == "info") return runInfo(args);
            if (a == "convert") return runConvert(args);
            usage(a.size() > 1 && a[0] == '-' ? "unknown option " + a : "unknown command '" + a + "'");
        }
        usage("no command");
    } catch (const UsageError& e) {
        std::fprintf(stderr, "xwdtool: %s\n%s", e.message.c_str(), kUsage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "xwdtool: %s\n", e.what());
        return 1;
    }
}
