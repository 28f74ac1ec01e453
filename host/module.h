// Loading the filter module: the only part of the host's module use that depends on the platform.
// module_posix.cpp: dlopen by path, dlsym by name; module_win32.cpp: LoadLibraryA, GetProcAddress
// by ordinal 100, 101, 102.
#pragma once

#include <string>

#include "xwdfilter/xwdfilter.h"

namespace xwdhost::platform {

struct ModuleEntries {
    FltInfoFn info = nullptr;
    FltLoadFn load = nullptr;
    FltSaveFn save = nullptr;
};

// The module's file: XWDFILTER_MODULE when set; else, in an installed tree,
// ../lib/xwdfilter/libxwdfilter.so from the executable's folder; else the file beside the
// running executable (Windows: xwdfilter.dll beside it).
std::string defaultModulePath();
// Loads the module (kept loaded for the life of the process). False with words in `error`.
bool openModule(const std::string& path, ModuleEntries& entries, std::string& error);

}  // namespace xwdhost::platform
