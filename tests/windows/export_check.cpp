/*
 * Loads the module through the Windows loader and looks its entry points up by ordinal and by
 * name, gathering one line of text for each mismatch. On other platforms the same function ignores
 * its path and returns an empty string, so callers need no platform check.
 */
#include "export_check.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace platform_test {

#if defined(_WIN32)

std::string checkExportsAtRunTime(const std::string& path) {
    const HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) return path + ": LoadLibrary failed\n";
    std::string problems;
    const struct {
        int ordinal;
        const char* name;
    } named[] = {{1, "DllMain"}, {100, "fltInfo"}, {101, "fltLoad"}, {102, "fltSave"}};
    for (const auto& e : named) {
        const FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(e.ordinal));
        const FARPROC byName = GetProcAddress(module, e.name);
        // Both lookups must give the same address, so a missing name fails as well as a missing
        // ordinal.
        if (byOrdinal == nullptr || byOrdinal != byName)
            problems += std::string("ordinal ") + std::to_string(e.ordinal) + " is not " + e.name + "\n";
    }
    for (int ordinal = 2; ordinal <= 99; ++ordinal)
        if (GetProcAddress(module, MAKEINTRESOURCEA(ordinal)) != nullptr)
            problems += "ordinal " + std::to_string(ordinal) + " is not empty\n";
    if (GetProcAddress(module, MAKEINTRESOURCEA(103)) != nullptr) problems += "ordinal 103 exists\n";
    FreeLibrary(module);
    return problems;
}

#else

std::string checkExportsAtRunTime(const std::string&) { return {}; }

#endif

}  // namespace platform_test
