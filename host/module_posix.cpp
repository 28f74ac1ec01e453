// The kernel (libimgkernel.so) is linked into the executable, so its symbols are global when
// the module is opened and the module's undefined krn* symbols resolve against it.
#include "module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#ifndef XWD_MODULE_FROM_BIN
#define XWD_MODULE_FROM_BIN "../lib/xwdfilter"
#endif

namespace xwdhost::platform {

namespace {

// The folder of the running executable, or "." when /proc does not tell.
std::string executableFolder() {
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return ".";
    const std::string exe(buffer.data(), size_t(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

}  // namespace

std::string defaultModulePath() {
    // As libxwdimage: XWDFILTER_MODULE first, then the installed layout (bin/ and
    // lib/xwdfilter/), then beside the executable (the build tree).
    const char* env = std::getenv("XWDFILTER_MODULE");
    if (env && *env) return env;
    const std::string folder = executableFolder();
    const std::filesystem::path installed =
        std::filesystem::path(folder + "/" XWD_MODULE_FROM_BIN "/libxwdfilter.so").lexically_normal();
    const std::string beside = folder + "/libxwdfilter.so";
    if (access(installed.c_str(), F_OK) == 0) return installed.string();
    if (access(beside.c_str(), F_OK) == 0) return beside;
    // Neither: name the one of the tree this is (an installed one has the module's folder).
    return access(installed.parent_path().c_str(), F_OK) == 0 ? installed.string() : beside;
}

bool openModule(const std::string& path, ModuleEntries& entries, std::string& error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = why ? why : "dlopen failed";
        return false;
    }
    // POSIX allows converting a dlsym result to a function pointer.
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

}  // namespace xwdhost::platform
