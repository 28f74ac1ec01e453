// xwdtool convert: one file to another, or a batch into a folder; the output's type by its
// extension, the input's by its content. Each file goes through the host's convertFile.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "option_table.h"
#include "options.h"
#include "progress.h"
#include "xwdhost/convert.h"
#include "xwdhost/decode_limits.h"
#include "xwdhost/files.h"
#include "xwdhost/formats.h"
#include "xwdhost/host.h"
#include "xwdhost/png_writer.h"

namespace xwdtool {

using namespace xwdhost;

static_assert(kDefaultPixelLimit == 134217728, "the help names the default pixel limit");

std::string stdioHelp() {
    return "  - as INPUT reads standard input, - as OUTPUT writes standard output (its type from\n"
           "  --to EXT or a prefix); TYPE:NAME (png:-, xwd:shot.dat, ppm:-) names the type of an\n"
           "  output, and of an input, whose content must then be of that type (any Netpbm file\n"
           "  for a Netpbm prefix)\n";
}

std::string convertHelp() {
    return "usage: xwdtool convert [options] INPUT OUTPUT\n"
           "       xwdtool convert [options] --to EXT -o DIR FILE...\n"
           "\n" +
           wrap("Input type by content: XWD, PNG, Netpbm P1-P7 (alpha is dropped). Output type by "
                "the extension of OUTPUT (or --to): " + contentList() + ".") +
           stdioHelp() +
           "\n"
           "options:\n" +
           optionsHelp(kConvert);
}

}  // namespace xwdtool

namespace {

using namespace xwdhost;
using namespace xwdtool;

#if defined(_WIN32)
const char* const kSeparators = "/\\";  // Windows takes both in a path
#else
const char* const kSeparators = "/";
#endif

bool isSeparator(char c) { return c != '\0' && std::strchr(kSeparators, c) != nullptr; }

struct ConvertOptions {
    WriteOptions write;
    DecodeOptions decode;
    bool formatGiven = false;
    bool quiet = false;
    std::string to, dir;
    bool haveDir = false;
    int jobs = 1;
    std::vector<std::string> files;
};

struct Task {
    std::string input, output;  // as given, for messages
    std::string inputName, outputName;  // without a type prefix; "-" for standard input/output
    const Format* inputPrefix = nullptr;
    bool toStdout() const { return outputName == "-"; }
    std::string inputLabel() const { return inputName == "-" ? "standard input" : input; }
    std::string outputLabel() const { return toStdout() ? "standard output" : output; }
};

// Converts one file through the host's conversion, the one libxwdimage's
// xwdimage_convert_file runs; on failure tells which file (input or output) and why.
bool convertOne(const Task& t, const Format& out, const WriteOptions& opt,
                const DecodeOptions& decode, ProgressBar* bar, std::string& error) {
    ConversionRequest request;
    request.input = t.inputName;
    request.inputType = t.inputPrefix;
    request.output = t.outputName;
    request.outputType = &out;
    request.write = opt;
    request.decode = decode;
    if (bar) request.progress = [bar](int phase, int phases) { return bar->rows(phase, phases); };
    ConversionStep failedAt = ConversionStep::Open;
    const Status st = convertFile(request, failedAt);
    if (!st.ok()) error = failure(failedAt == ConversionStep::Write ? t.outputLabel() : t.inputLabel(), st);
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

// A pixel count: a whole number from 1 to 2^40.
uint64_t parsePixels(const std::string& name, const std::string& text) {
    uint64_t v = 0;
    bool ok = !text.empty() && text.size() <= 13;
    for (char c : text) ok = ok && std::isdigit(static_cast<unsigned char>(c)) && ((v = v * 10 + uint64_t(c - '0')), true);
    if (!ok || v < 1 || v > (uint64_t(1) << 40)) usage("bad value for " + name + ": '" + text + "'");
    return v;
}

// The command line of convert; false when it asked for the help (printed).
bool parseConvert(const std::vector<std::string>& args, size_t at, ConvertOptions& opt) {
    OptionReader opts(args, at, optionSpecs(kConvert));
    while (opts.next()) {
        switch (opts.id()) {
            case kHelp: std::fputs(convertHelp().c_str(), stdout); return false;
            case kVerbose: setVerbose(); break;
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
            case kCompression:
                opt.write.compression = parseCount("--compression", opts.value());
                if (opt.write.compression > 9) usage("--compression must be 0 to 9");
                break;
            case kLimitPixels: opt.decode.maxPixels = parsePixels("--limit-pixels", opts.value()); break;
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
    // --to without -o names the type of standard output only: with a file as OUTPUT it would
    // more likely be a batch missing its -o, and the second file would be overwritten.
    const bool toStdout = opt.files.size() == 2 && splitPrefix(opt.files[1]).name == "-";
    if (opt.haveDir || (!opt.to.empty() && !toStdout)) {
        if (opt.to.empty() || !opt.haveDir) usage("a batch needs both --to EXT and -o DIR");
        out = formatOfExtension(opt.to);
        if (!out) usage("unknown output type '" + opt.to + "'");
        if (opt.files.empty()) usage("convert needs at least one input file");
        if (opt.dir.empty()) opt.dir = ".";
        const std::string sep = isSeparator(opt.dir.back()) ? "" : "/";
        for (const std::string& f : opt.files) {
            const PrefixedName in = splitPrefix(f);
            if (in.name == "-") usage("standard input (-) is read in the single-file form only");
            const std::string output = opt.dir + sep + baseName(in.name) + "." + opt.to;
            tasks.push_back({f, output, in.name, output, in.prefix});
        }
    } else {
        if (opt.files.size() < 2) usage("convert needs INPUT and OUTPUT");
        if (opt.files.size() > 2)
            usage("unexpected argument '" + opt.files[2] +
                  "' (one conversion takes INPUT OUTPUT; several: --to EXT -o DIR FILE...)");
        const PrefixedName in = splitPrefix(opt.files[0]);
        const PrefixedName output = splitPrefix(opt.files[1]);
        out = output.prefix;
        if (!opt.to.empty()) {
            const Format* to = formatOfExtension(opt.to);
            if (!to) usage("unknown output type '" + opt.to + "'");
            if (out && out != to)
                usage("--to " + opt.to + " and the output's prefix " + out->extension + ": disagree");
            out = to;
        }
        if (!out && output.name == "-")
            usage("standard output needs a type: --to EXT or a prefix such as png:-");
        if (!out) out = formatOfPath(output.name);
        if (!out)
            usage("cannot tell the output type of '" + opt.files[1] + "' (use " +
                  extensionList(".") + ", or a prefix such as png:)");
        tasks.push_back({opt.files[0], opt.files[1], in.name, output.name, in.prefix});
    }
    if ((opt.write.bpp || opt.formatGiven) && out->type != FileType::Xwd)
        usage("--bpp, --x10 and --x11 apply to XWD output only");
    return tasks;
}

// Two outputs are the same file when the file system says their names are equal: byte for
// byte here, without regard to case on Windows.
std::string outputKey(const std::string& path) {
#if defined(_WIN32)
    std::string key = path;
    for (char& c : key) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
        if (c == '\\') c = '/';
    }
    return key;
#else
    return path;
#endif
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
        auto [it, added] = firstWith.emplace(outputKey(tasks[i].output), i);
        if (!added)
            errors[i] = "xwdtool: " + tasks[i].input + ": same output " + tasks[i].output +
                        " as " + tasks[it->second].input;
    }
    const int threads = int(std::min<size_t>(size_t(opt.jobs), tasks.size()));
    // The PNG writer's threads: every core for one file, a share of them for each of `threads`
    // jobs, so that a batch never runs more threads than cores.
    WriteOptions write = opt.write;
    write.threads = single ? 0 : std::max(1, availableCores() / threads);
    std::atomic<size_t> next{0}, done{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < tasks.size();) {
            if (errors[i].empty()) {
                std::string error;
                ok[i] = convertOne(tasks[i], out, write, opt.decode, single ? &bar : nullptr, error);
                errors[i] = error;
            }
            if (!errors[i].empty()) bar.message(errors[i]);
            if (!single) bar.update(double(++done) / double(tasks.size()));
        }
    };
    std::vector<std::thread> pool;
    try {
        for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
    } catch (const std::exception&) {  // fewer threads: those running take the rest
    }
    worker();
    for (std::thread& t : pool) t.join();
    bar.clear();
    for (char k : ok)
        if (!k) return false;
    return true;
}

}  // namespace

namespace xwdtool {

int runConvert(const std::vector<std::string>& args, size_t at) {
    ConvertOptions opt;
    if (!parseConvert(args, at, opt)) return 0;
    const Format* out = nullptr;
    const std::vector<Task> tasks = planTasks(opt, out);
    // Binary data is not for a terminal, nor is a terminal where an image comes from.
    if (tasks.size() == 1 && tasks[0].toStdout() && stdoutIsTerminal()) {
        std::fprintf(stderr, "xwdtool: standard output is a terminal: not writing %s image data to it "
                             "(redirect it to a file or a pipe)\n", typeName(out->type));
        return 1;
    }
    if (tasks.size() == 1 && tasks[0].inputName == "-" && stdinIsTerminal()) {
        std::fprintf(stderr, "xwdtool: standard input is a terminal: give an image through a pipe "
                             "or a redirection\n");
        return 1;
    }
    if (!moduleReady()) return 1;
    return runTasks(tasks, *out, opt) ? 0 : 1;
}

}  // namespace xwdtool
