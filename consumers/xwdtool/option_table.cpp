/*
 * Describes the command-line options of the tool and its commands in one table and cuts from it
 * the list that a command's parser needs. Each row carries a mask of the commands that accept it;
 * main() and runInfo() pass the filtered list to an OptionReader and then switch on the ids it
 * yields. An option therefore needs both a row here and a case in each command its mask names.
 */
#include "option_table.h"

namespace xwdtool {

// Braced words such as {extensions}, {level} and {module_file} stand in the help texts as they
// are; nothing in this function fills them in.
const std::vector<OptionRow>& optionTable() {
    // Built on the first call and kept until the program ends, so callers can hold on to the
    // reference.
    static const std::vector<OptionRow> table = {
        {kJson, "json", 0, nullptr, kInfo, "info: one JSON object per line",
         "one JSON object per file and line: the figures, \"header\" with\n"
         "the header's fields under their XWD names (pixmap_depth,\n"
         "bits_per_pixel, ..., window_name), \"check\" and \"error\""},
        {kCheck, "check", 0, nullptr, kInfo, "info: decode each file to no output, say whether it loads",
         "decode the whole file (to no output) and say \"ok\" or why not"},
        {kX11, "x11", 0, nullptr, kConvert, "XWD output in the X11 format (default)", nullptr},
        {kX10, "x10", 0, nullptr, kConvert, "XWD output in the X10 format", nullptr},
        {kBpp, "bpp", 0, "N", kConvert,
         "XWD output bits per pixel: 1, 4, 8, 16, 24 or 32 (default: 1, 4 or\n"
         "8 for palette images by palette size, 8 for grey, 24 for colour)",
         "XWD output bits per pixel: 1, 4, 8, 16, 24 or 32 (default: 1, 4 or\n"
         "8 for palette images by palette size, 8 for grey, 24 for colour);\n"
         "8 bits or fewer reduce the colours (exact palette when they fit,\n"
         "else median cut with dithering; 1 bit: black and white)"},
        {kTo, "to", 0, "EXT", kConvert, "output type of a batch: {extensions}",
         "batch, or OUTPUT -: output type {extensions}"},
        {kOutputDir, "output-dir", 'o', "DIR", kConvert, "folder of a batch's outputs (must exist)",
         "batch: folder of the outputs (must exist)"},
        {kJobs, "jobs", 'j', "N", kConvert, "convert N files at a time (default 1)",
         "batch: convert N files at a time (default 1)"},
        {kCompression, "compression", 0, "N", kConvert,
         "PNG output: 0 (fastest) to 9 (smallest), zlib's levels (default {level})", nullptr},
        {kLimitPixels, "limit-pixels", 0, "N", kConvert,
         "refuse inputs of more than N pixels (width x height) before any\n"
         "pixel memory is taken (default 134217728, 2^27; at most 2^28 load)",
         nullptr},
        {kQuiet, "quiet", 'q', nullptr, kConvert, "no progress bar", nullptr},
        {kModule, "module", 0, "PATH", kTool | kInfo | kConvert,
         "the filter module to load (default: $XWDFILTER_MODULE, else\n"
         "../lib/xwdfilter/{module_file} from xwdtool's folder,\n"
         "else {module_file} beside xwdtool; --version tells which)",
         "the filter module to load"},
        {kVerbose, "verbose", 'v', nullptr, kTool | kInfo | kConvert,
         "the module's status number with each failure (before or after\n"
         "the command)",
         "the module's status number with each failure"},
        {kHelp, "help", 'h', nullptr, kTool | kInfo | kConvert, "this help", nullptr},
        {kVersion, "version", 0, nullptr, kTool, "the version", nullptr},
    };
    return table;
}

std::vector<OptionSpec> optionSpecs(Command command) {
    std::vector<OptionSpec> specs;
    // A row is taken when its mask shares a bit with the command: --module names all three and is
    // in each list, --json names only kInfo and is left out for kTool. Table order is kept.
    for (const OptionRow& row : optionTable())
        if (row.commands & command) specs.push_back({row.id, row.name, row.letter, row.value != nullptr});
    // A null value name marks a plain switch, so the last member is false for --json and true for
    // --bpp, whose value is shown as N.
    return specs;
}

}  // namespace xwdtool
