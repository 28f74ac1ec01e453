// xwdtool: information about XWD files, and conversion between XWD, PNG and Netpbm files,
// using the XWD filter module through the reference host. The commands are info.cpp and
// convert.cpp (commands.h); the types it handles are the table of xwdhost/formats.h; the
// options go through options.h's parser.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "option_table.h"
#include "options.h"
#include "version.h"
#include "xwdhost/files.h"
#include "xwdhost/formats.h"
#include "xwdhost/host.h"

namespace {

using namespace xwdhost;
using namespace xwdtool;

// The short form that follows the message of a usage error on standard error; help() builds the
// long one for standard output.
const char* const kUsage =
    "usage: xwdtool info [--json] [--check] FILE...\n"
    "       xwdtool convert [options] INPUT OUTPUT\n"
    "       xwdtool convert [options] --to EXT -o DIR FILE...\n"
    "       xwdtool help [COMMAND]\n";

}  // namespace

namespace xwdtool {

std::string help() {
    // The output types come from contentList() and so follow the format table; the command list
    // and the input types are fixed text, to be kept in step by hand.
    return std::string(
               "xwdtool: information about XWD (X Window Dump) files, and conversion between XWD, PNG\n"
               "and Netpbm files through the XWD filter module.\n"
               "\n"
               "usage: xwdtool [--module PATH] [-v] COMMAND [options] FILE...\n"
               "\n"
               "commands:\n"
               "  info [--json] [--check] FILE...\n"
               "                             format (X11 or X10), width, height, bits per pixel, data\n"
               "                             size, compression and header fields of each XWD file;\n"
               "                             --check: whether it loads\n"
               "  convert INPUT OUTPUT       convert one file; the output type follows OUTPUT's extension\n"
               "  convert --to EXT -o DIR FILE...\n"
               "                             convert each FILE to DIR/<name>.EXT\n"
               "  help [COMMAND]             this help, or the command's (as COMMAND --help)\n") +
           stdioHelp() +
           "\n"
           "options:\n" +
           optionsHelp(kTool) +
           "\n"
           "Input type by content: XWD (when the module recognises it), PNG, Netpbm P1-P7.\n" +
           wrap("Output type by extension: " + contentList() + ".") +
           "An existing output is replaced only when the conversion succeeds.\n"
           "A progress bar appears on standard error for long conversions when it is a terminal.\n"
           "Exit status: 0 success, 1 a file failed, 2 usage error.\n";
}

}  // namespace xwdtool

namespace {

// `xwdtool help [COMMAND]`: the help of `--help` or of `COMMAND --help`.
int runHelp(const std::vector<std::string>& args, size_t at) {
    // `at` is the index just past the word "help", so reaching the size means that no command was
    // named.
    if (at >= args.size()) {
        std::fputs(help().c_str(), stdout);
        return 0;
    }
    if (at + 1 < args.size()) usage("help takes one command, not '" + args[at + 1] + "'");
    // This chain and the one in main() name the commands separately, so a new command needs a
    // branch in both and a mention in the message below.
    const std::string& command = args[at];
    if (command == "info") std::fputs(infoHelp().c_str(), stdout);
    else if (command == "convert") std::fputs(convertHelp().c_str(), stdout);
    else if (command == "help") std::fputs(help().c_str(), stdout);
    else usage("no command '" + command + "' (commands: info, convert, help)");
    return 0;
}

}  // namespace

// Handles the options in front of the command, then passes the whole argument list and the index
// after the command word to that command's function, whose result becomes the exit status.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    removeTemporariesOnInterrupt();
    try {
        // Stopping at the first operand leaves later options to the command's own reader. In "-v
        // info --json a.xwd" this one takes -v, rest() is 1, and runInfo starts at index 2.
        OptionReader opts(args, 0, optionSpecs(kTool), /*stopAtOperand=*/true);
        while (opts.next()) {
            switch (opts.id()) {
                case kHelp: std::fputs(help().c_str(), stdout); return 0;
                // The flag is kept outside main(); runInfo reads it back through verbose(), so -v
                // counts both before and after the command.
                case kVerbose: setVerbose(); break;
                // Options act in the order given: --module before --version is set by the time the
                // version is printed, one after it is not applied.
                case kVersion: return printVersion();
                case kModule: setModulePath(opts.value()); break;
            }
        }
        // usage() must not return here, as the next line would then index past the end of the
        // arguments.
        if (opts.rest() >= args.size()) usage("no command");
        const std::string& command = args[opts.rest()];
        if (command == "info") return runInfo(args, opts.rest() + 1);
        if (command == "convert") return runConvert(args, opts.rest() + 1);
        if (command == "help") return runHelp(args, opts.rest() + 1);
        usage("unknown command '" + command + "'");
    } catch (const UsageError& e) {
        // A wrong command line gets the usage lines and status 2, which keeps it apart from status
        // 1 for a file that failed.
        std::fprintf(stderr, "xwdtool: %s\n%s", e.message.c_str(), kUsage);
        return 2;
    } catch (const std::exception& e) {
        // Other exceptions, such as std::bad_alloc, end with status 1 and no usage lines, since
        // the command line is not at fault.
        std::fprintf(stderr, "xwdtool: %s\n", e.what());
        return 1;
    }
}
