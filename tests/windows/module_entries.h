// Loading the filter module at run time, the way a host does: LoadLibrary and GetProcAddress
// by ordinal (100, 101, 102) on Windows, dlopen and dlsym by name elsewhere.
#pragma once

#include <string>

#include "xwdfilter/xwdfilter.h"

namespace platform_test {

struct ModuleEntries {
    FltInfoFn info = nullptr;
    FltLoadFn load = nullptr;
    FltSaveFn save = nullptr;
};

// "xwdfilter.dll" or "libxwdfilter.so".
const char* moduleFileName();
// `name` in the folder of the running executable.
std::string besideExecutable(const std::string& name);
// Loads the module for the life of the process. False with words in `error`.
bool openModule(const std::string& path, ModuleEntries& entries, std::string& error);
// Checks of the export table as the loader sees it (ordinals against names, empty ordinals);
// returns the problems found, empty when none. Only meaningful on Windows.
std::string checkExportsAtRunTime(const std::string& path);

}  // namespace platform_test
