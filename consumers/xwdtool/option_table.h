// Every option of xwdtool in one table: its names, which commands take it and its help. The
// parser's specs and the help's option lists are made from it; tests check that the man page
// and the bash completion name every option it holds.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace xwdtool {

enum OptionId : int {
    kJson, kCheck, kX11, kX10, kBpp, kTo, kOutputDir, kJobs, kCompression, kLimitPixels, kQuiet,
    kModule, kVerbose, kHelp, kVersion,
};

// Where an option is taken: before the command, or after `info` or `convert`.
enum Command : unsigned { kTool = 1, kInfo = 2, kConvert = 4 };

struct OptionRow {
    OptionId id;
    const char* name;      // long name without "--"
    char letter;           // short name; 0 for none
    const char* value;     // what the value stands for in the help ("N", "DIR"); null: no value
    unsigned commands;     // Command bits
    // The option's words in the tool's help, and in its command's help (null: the same).
    // Lines after the first are indented under the first; {extensions}, {level} and
    // {module_file} stand for the output types, the default PNG level and the module's file.
    const char* toolHelp;
    const char* commandHelp;
};

// The table, in the order the helps list the options.
const std::vector<OptionRow>& optionTable();

// The parser's specs of the options `command` takes.
std::vector<OptionSpec> optionSpecs(Command command);

}  // namespace xwdtool
