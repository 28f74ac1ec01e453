// The kernel (imgkernel.dll) is linked into the executable by its import library, by name, so
// it is loaded before the module; the module's own imports of imgkernel.dll (by ordinal) bind
// to that same copy. The module's entry points are looked up by ordinal: 100 fltInfo,
// 101 fltLoad, 102 fltSave.
#include "module.h"

#define WIN32_LEAN_AND_MEAN
#define WIN32_NO_STATUS  // the STATUS_* names are the module's (xwdfilter.h)
#include <windows.h>

#include <vector>

#include "win32_text.h"

namespace xwdhost::platform {
namespace {

// FARPROC goes through the generic function pointer type, which converts to any other.
template <typename Fn>
Fn entryAt(HMODULE module, WORD ordinal) {
    const FARPROC proc = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

std::string systemMessage(DWORD code) {
    const std::string text = systemText(code);
    return "error " + std::to_string(code) + (text.empty() ? std::string() : ": " + text);
}

}  // namespace

std::string defaultModulePath() {
    std::vector<char> buffer(32768);
    const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), DWORD(buffer.size()));
    if (n == 0 || n >= buffer.size()) return "xwdfilter.dll";
    const std::string exe(buffer.data(), n);
    const size_t slash = exe.find_last_of("\\/");
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) +
           "\\xwdfilter.dll";
}

bool openModule(const std::string& path, ModuleEntries& entries, std::string& error) {
    // The loader wants backslashes, and searches its own folders for anything but a full
    // path: a path with a folder in it is made full against the current folder.
    std::string native = path;
    for (char& c : native)
        if (c == '/') c = '\\';
    if (native.find('\\') != std::string::npos) {
        std::vector<char> full(32768);
        const DWORD n = GetFullPathNameA(native.c_str(), DWORD(full.size()), full.data(), nullptr);
        if (n > 0 && n < full.size()) native.assign(full.data(), n);
    }
    const HMODULE module = LoadLibraryA(native.c_str());
    if (!module) {
        error = systemMessage(GetLastError());
        return false;
    }
    entries.info = entryAt<FltInfoFn>(module, 100);
    entries.load = entryAt<FltLoadFn>(module, 101);
    entries.save = entryAt<FltSaveFn>(module, 102);
    if (!entries.info || !entries.load || !entries.save) {
        error = path + ": no entry point at ordinal 100, 101 or 102";
        FreeLibrary(module);
        entries = {};
        return false;
    }
    return true;
}

}  // namespace xwdhost::platform
