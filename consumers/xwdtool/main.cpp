// xwdtool: information about XWD files, and conversion between XWD, PNG and Netpbm files,
// using the XWD filter module through the reference host. The types it handles are the table
// of formats.cpp; the options go through options.h's parser.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "formats.h"
#include "options.h"
#include "progress.h"
#include "version.h"
#include "xwdhost/files.h"
#include "xwdhost/host.h"
#include "xwdhost/imageio.h"

#ifndef XWDTOOL_VERSION
#define XWDTOOL_VERSION "0"
#endif

namespace {

using namespace xwdhost;
using namespace xwdtool;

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

// Words wrapped at 90 columns.
std::string wrap(const std::string& text) {
    std::string out, line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        if (!line.empty() && line.size() + 1 + word.size() > 90) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = end + 1;
    }
    return out + line + "\n";
}

std::string help() {
    return std::string(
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
               "  --to EXT            output type of a batch: ") +
           extensionList() +
           "\n"
           "  -o, --output-dir DIR  folder of a batch's outputs (must exist)\n"
           "  -j, --jobs N        convert N files at a time (default 1)\n"
           "  -q, --quiet         no progress bar\n"
           "  --module PATH       the filter module to load (default: " XWDTOOL_MODULE_FILE
           " beside xwdtool)\n"
           "  -h, --help          this help\n"
           "  --version           the version\n"
           "\n"
           "Input type by content: XWD (when the module recognises it), PNG, Netpbm P1-P7.\n" +
           wrap("Output type by extension: " + contentList() + ".") +
           "An existing output is replaced only when the conversion succeeds.\n"
           "A progress bar appears on standard error for long conversions when it is a terminal.\n"
           "Exit status: 0 success, 1 a file failed, 2 usage error.\n";
}

std::string convertHelp() {
    return "usage: xwdtool convert [options] INPUT OUTPUT\n"
           "       xwdtool convert [options] --to EXT -o DIR FILE...\n"
           "\n" +
           wrap("Input type by content: XWD, PNG, Netpbm P1-P7 (alpha is dropped). Output type by "
                "the extension of OUTPUT (or --to): " + contentList() + ".") +
           "\n"
           "options:\n"
           "  --x11               XWD output in the X11 format (default)\n"
           "  --x10               XWD output in the X10 format\n"
           "  --bpp N             XWD output bits per pixel: 1, 4, 8, 16, 24 or 32 (default: 1, 4 or\n"
           "                      8 for palette images by palette size, 8 for grey, 24 for colour);\n"
           "                      8 bits or fewer reduce the colours (exact palette when they fit,\n"
           "                      else median cut with dithering; 1 bit: black and white)\n"
           "  --to EXT            batch: output type " + extensionList() + "\n"
           "  -o, --output-dir DIR  batch: folder of the outputs (must exist)\n"
           "  -j, --jobs N        batch: convert N files at a time (default 1)\n"
           "  -q, --quiet         no progress bar\n"
           "  --module PATH       the filter module to load\n"
           "  -h, --help          this help\n";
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

// ---- info ---------------------------------------------------------------------------------

enum OptionId { kHelp, kVersion, kModule, kJson, kX11, kX10, kBpp, kQuiet, kTo, kOutputDir, kJobs };

const OptionSpec kModuleOption{kModule, "module", 0, true};
const OptionSpec kHelpOption{kHelp, "help", 'h', false};

void printInfo(const std::string& file, const ImageInfo& inf, bool asJson) {
    const std::string compression(inf.compression, strnlen(inf.compression, sizeof inf.compression));
    if (asJson) {
        std::printf("{\"file\":%s,\"format\":\"%s\",\"formatId\":%d,\"width\":%d,\"height\":%d,"
                    "\"bitsPerPixel\":%d,\"dataSize\":%u,\"compression\":%s}\n",
                    json(file).c_str(), formatName(inf.format).c_str(), inf.format, inf.width,
                    inf.height, inf.bitsPerPixel, inf.dataSize, json(compression).c_str());
    } else {
        std::printf("%s: %s, %d x %d, %d bits per pixel, data size %u bytes, compression %s\n",
                    file.c_str(), formatName(inf.format).c_str(), inf.width, inf.height,
                    inf.bitsPerPixel, inf.dataSize, compression.c_str());
    }
}

int runInfo(const std::vector<std::string>& args, size_t at) {
    bool asJson = false;
    OptionReader opts(args, at, {{kJson, "json", 0, false}, kHelpOption, kModuleOption});
    while (opts.next()) {
        switch (opts.id()) {
            case kJson: asJson = true; break;
            case kHelp: std::fputs(help().c_str(), stdout); return 0;
            case kModule: setModulePath(opts.value()); break;
        }
    }
    const std::vector<std::string>& files = opts.operands();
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
        printInfo(f, inf, asJson);
    }
    std::fflush(stdout);
    return rc;
}

// ---- convert ------------------------------------------------------------------------------

struct ConvertOptions {
    WriteOptions write;
    bool formatGiven = false;
    bool quiet = false;
    std::string to, dir;
    bool haveDir = false;
    int jobs = 1;
    std::vector<std::string> files;
};

struct Task {
    std::string input, output;
};

// XWD to a Netpbm type holds no bitmap: the rows go from the module to the file.
bool streamOne(const Task& t, const ImageInfo& inf, const Format& out, ProgressBar* bar,
               std::string& error) {
    const bool scan = netpbmByContent(out.type);
    const Progress scanProgress = bar && scan ? bar->rows(0, 2) : Progress{};
    const Progress writeProgress = bar ? bar->rows(scan ? 1 : 0, scan ? 2 : 1) : Progress{};
    bool inputFailed = false;
    const Status st = streamXwdToNetpbm(t.input, inf, out.type, t.output, inputFailed, scanProgress,
                                        writeProgress);
    if (!st.ok()) error = failure(inputFailed ? t.input : t.output, st);
    return st.ok();
}

// Writes through a temporary beside the output, renamed over it on success.
Status writeOutput(const Bitmap& bm, const Task& t, const Format& out, const WriteOptions& opt,
                   const Progress& progress) {
    ReplaceFile file;
    Status st = file.open(t.output);
    if (st.ok()) st = out.write(bm, file.tempPath(), opt, progress);
    if (st.ok()) st = file.commit();
    return st;
}

// Converts one file, asking the module about the input once; on failure tells which file
// (input or output) and why.
bool convertOne(const Task& t, const Format& out, const WriteOptions& opt, ProgressBar* bar,
                std::string& error) {
    ImageProbe probe;
    Status st = probeImage(t.input, probe);
    if (!st.ok()) {
        error = failure(t.input, st);
        return false;
    }
    if (probe.type == FileType::Xwd && out.streamsFromXwd)
        return streamOne(t, probe.info, out, bar, error);
    const bool toXwd = out.type == FileType::Xwd;
    Bitmap bm;
    st = formatOf(probe.type).read(t.input, probe, bm, bar ? bar->rows(0, toXwd ? 2 : 1) : Progress{});
    if (!st.ok()) {
        error = failure(t.input, st);
        return false;
    }
    st = writeOutput(bm, t, out, opt, toXwd && bar ? bar->rows(1, 2) : Progress{});
    if (!st.ok()) error = failure(t.output, st);
    return st.ok();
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

// The command line of convert; false when it asked for the help (printed).
bool parseConvert(const std::vector<std::string>& args, size_t at, ConvertOptions& opt) {
    OptionReader opts(args, at,
                      {{kX11, "x11", 0, false}, {kX10, "x10", 0, false}, {kBpp, "bpp", 0, true},
                       {kQuiet, "quiet", 'q', false}, {kTo, "to", 0, true},
                       {kOutputDir, "output-dir", 'o', true}, {kJobs, "jobs", 'j', true},
                       kHelpOption, kModuleOption});
    while (opts.next()) {
        switch (opts.id()) {
            case kHelp: std::fputs(convertHelp().c_str(), stdout); return false;
            case kX11:
            case kX10:
                opt.write.format = opts.id() == kX11 ? FORMAT_XWD_X11 : FORMAT_XWD_X10;
                opt.formatGiven = true;
                break;
            case kBpp: {
                const int v = parseCount("--bpp", opts.value());
                if (v != 1 && v != 4 && v != 8 && v != 16 && v != 24 && v != 32)
                    usage("--bpp must be 1, 4, 8, 16, 24 or 32");
                opt.write.bpp = v;
                break;
            }
            case kQuiet: opt.quiet = true; break;
            case kTo:
                opt.to = opts.value();
                if (!opt.to.empty() && opt.to[0] == '.') opt.to.erase(0, 1);
                break;
            case kOutputDir:
                opt.dir = opts.value();
                opt.haveDir = true;
                break;
            case kJobs:
                opt.jobs = parseCount("-j", opts.value());
                if (opt.jobs < 1) usage("-j needs at least 1");
                break;
            case kModule: setModulePath(opts.value()); break;
        }
    }
    opt.files = opts.operands();
    return true;
}

// The inputs and outputs: one pair, or a batch into a folder.
std::vector<Task> planTasks(ConvertOptions& opt, const Format*& out) {
    std::vector<Task> tasks;
    if (!opt.to.empty() || opt.haveDir) {
        if (opt.to.empty() || !opt.haveDir) usage("a batch needs both --to EXT and -o DIR");
        out = formatOfExtension(opt.to);
        if (!out) usage("unknown output type '" + opt.to + "'");
        if (opt.files.empty()) usage("convert needs at least one input file");
        if (opt.dir.empty()) opt.dir = ".";
        const std::string sep = isSeparator(opt.dir.back()) ? "" : "/";
        for (const std::string& f : opt.files)
            tasks.push_back({f, opt.dir + sep + baseName(f) + "." + opt.to});
    } else {
        if (opt.files.size() != 2) usage("convert needs INPUT and OUTPUT");
        out = formatOfPath(opt.files[1]);
        if (!out)
            usage("cannot tell the output type of '" + opt.files[1] + "' (use " +
                  extensionList(".") + ")");
        tasks.push_back({opt.files[0], opt.files[1]});
    }
    if ((opt.write.bpp || opt.formatGiven) && out->type != FileType::Xwd)
        usage("--bpp, --x10 and --x11 apply to XWD output only");
    return tasks;
}

// Runs the tasks on `jobs` threads; true when every one succeeded.
bool runTasks(const std::vector<Task>& tasks, const Format& out, const ConvertOptions& opt) {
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
                ok[i] = convertOne(tasks[i], out, opt.write, single ? &bar : nullptr, error);
                errors[i] = error;
            }
            if (!errors[i].empty()) bar.message(errors[i]);
            if (!single) bar.update(double(++done) / double(tasks.size()));
        }
    };
    const int threads = int(std::min<size_t>(size_t(opt.jobs), tasks.size()));
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    bar.clear();
    for (char k : ok)
        if (!k) return false;
    return true;
}

int runConvert(const std::vector<std::string>& args, size_t at) {
    ConvertOptions opt;
    if (!parseConvert(args, at, opt)) return 0;
    const Format* out = nullptr;
    const std::vector<Task> tasks = planTasks(opt, out);
    if (!moduleReady()) return 1;
    return runTasks(tasks, *out, opt) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        OptionReader opts(args, 0, {kHelpOption, {kVersion, "version", 0, false}, kModuleOption},
                          /*stopAtOperand=*/true);
        while (opts.next()) {
            switch (opts.id()) {
                case kHelp: std::fputs(help().c_str(), stdout); return 0;
                case kVersion: return printVersion();
                case kModule: setModulePath(opts.value()); break;
            }
        }
        if (opts.rest() >= args.size()) usage("no command");
        const std::string& command = args[opts.rest()];
        if (command == "info") return runInfo(args, opts.rest() + 1);
        if (command == "convert") return runConvert(args, opts.rest() + 1);
        usage("unknown command '" + command + "'");
    } catch (const UsageError& e) {
        std::fprintf(stderr, "xwdtool: %s\n%s", e.message.c_str(), kUsage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "xwdtool: %s\n", e.what());
        return 1;
    }
}
