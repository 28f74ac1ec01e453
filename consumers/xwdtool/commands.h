// xwdtool's commands and what they share: each command's entry point and help, the tool's
// help, -v, failure messages and loading the module.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "option_table.h"
#include "xwdhost/status.h"

namespace xwdtool {

// `xwdtool info ...` and `xwdtool convert ...` (info.cpp, convert.cpp): args[at] is the first
// argument after the command's name. The exit status.
int runInfo(const std::vector<std::string>& args, size_t at);
int runConvert(const std::vector<std::string>& args, size_t at);
// The help of `info --help` and `convert --help`.
std::string infoHelp();
std::string convertHelp();
// The part of convert's help that the tool's help repeats: how inputs and outputs are named
// (standard input and output, type prefixes).
std::string stdioHelp();

// main.cpp: the tool's help.
std::string help();

// commands.cpp: the list of options of a help, from the option table (option_table.h):
// `command` kTool for the tool's help (every option), else the command's; -v (the status codes in messages); a file's failure as printed, "xwdtool:
// FILE: words" and with -v " (status N)"; loading the module (false, with a message printed,
// when it cannot be loaded); words wrapped at 90 columns for the help.
void setVerbose();
bool verbose();
std::string failure(const std::string& file, const xwdhost::Status& status);
bool moduleReady();
std::string wrap(const std::string& text);
std::string optionsHelp(Command command);

}  // namespace xwdtool
