// The kernel (libimgkernel.so) is linked into the executable, so its symbols are global when
// the module is opened and the module's undefined krn* symbols resolve against it.
#include "module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

namespace xwdhost::platform {

std::string defaultModulePath() {
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return "libxwdfilter.so";
    std::string exe(buffer.data(), size_t(n));
    const size_t slash = exe.rfind('/');
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) +
           "/libxwdfilter.so";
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
