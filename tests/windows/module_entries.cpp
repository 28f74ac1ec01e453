#include "module_entries.h"

#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace platform_test {

#if defined(_WIN32)

namespace {

// FARPROC goes through the generic function pointer type, which converts to any other.
template <typename Fn>
Fn entryAt(HMODULE module, int ordinal) {
    const FARPROC proc = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace

const char* moduleFileName() { return "xwdfilter.dll"; }

std::string besideExecutable(const std::string& name) {
    std::vector<char> buffer(32768);
    const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), DWORD(buffer.size()));
    if (n == 0 || n >= buffer.size()) return name;
    std::string exe(buffer.data(), n);
    const size_t slash = exe.find_last_of("\\/");
    return slash == std::string::npos ? name : exe.substr(0, slash + 1) + name;
}

bool openModule(const std::string& path, ModuleEntries& entries, std::string& error) {
    const HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        error = path + ": LoadLibrary failed, error " + std::to_string(GetLastError());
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

const char* moduleFileName() { return "libxwdfilter.so"; }

std::string besideExecutable(const std::string& name) {
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return name;
    std::string exe(buffer.data(), size_t(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? name : exe.substr(0, slash + 1) + name;
}

bool openModule(const std::string& path, ModuleEntries& entries, std::string& error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why ? why : path + ": dlopen failed";
        return false;
    }
    entries.info = reinterpret_cast<FltInfoFn>(dlsym(handle, "fltInfo"));
    entries.load = reinterpret_cast<FltLoadFn>(dlsym(handle, "fltLoad"));
    entries.save = reinterpret_cast<FltSaveFn>(dlsym(handle, "fltSave"));
    if (!entries.info || !entries.load || !entries.save) {
        error = path + ": fltInfo, fltLoad or fltSave missing";
        dlclose(handle);
        entries = {};
        return false;
    }
    return true;
}

std::string checkExportsAtRunTime(const std::string&) { return {}; }

#endif

}  // namespace platform_test
