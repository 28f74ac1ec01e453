// xwdtool's info command, and what it shares with the rest of the tool (main.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "xwdhost/status.h"

namespace xwdtool {

// `xwdtool info ...`: args[at] is the first argument after "info". The exit status.
int runInfo(const std::vector<std::string>& args, size_t at);
// The help of `info --help`.
std::string infoHelp();

// main.cpp: the tool's help; -v (the status codes in messages); a file's failure as printed,
// "xwdtool: FILE: words" and with -v " (status N)"; loading the module (false, with a message
// printed, when it cannot be loaded).
std::string help();
void setVerbose();
bool verbose();
std::string failure(const std::string& file, const xwdhost::Status& status);
bool moduleReady();

}  // namespace xwdtool
