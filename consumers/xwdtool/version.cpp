/*
 * Reports the tool's version, the module path with the setting it came from, and the file really
 * loaded. The path is settled before loadModule() runs, and loadedFile() then asks the dynamic
 * loader what it opened. A module that fails to load is part of the report, and the exit status
 * stays 0.
 */
#include "version.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "module.h"
#include "xwdhost/host.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <climits>
#endif

#ifndef XWDTOOL_VERSION
#define XWDTOOL_VERSION "0"
#endif

namespace xwdtool {
namespace {

#if !defined(_WIN32)
// The file the dynamic loader opened for `path`, once the host loaded it: dladdr on one of its
// entry points, symbolic links resolved.
std::string loadedFile(const std::string& path) {
    // RTLD_NOLOAD gives a handle only if the module is already loaded; otherwise the empty result
    // makes the caller print the path instead.
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return {};
    Dl_info where{};
    void* entry = dlsym(handle, "fltInfo");
    std::string file;
    if (entry && dladdr(entry, &where) && where.dli_fname) {
        char resolved[PATH_MAX];
        // Copied before dlclose, since dli_fname belongs to the loader.
        file = realpath(where.dli_fname, resolved) ? resolved : where.dli_fname;
    }
    dlclose(handle);  // the host keeps its own reference
    return file;
}
#else
std::string loadedFile(const std::string& path) { return path; }
#endif

}  // namespace

int printVersion() {
    std::string path = xwdhost::configuredModulePath();
    const char* from = "--module";
    if (path.empty()) {
        const char* env = std::getenv("XWDFILTER_MODULE");
        // An empty variable counts as unset.
        from = env && *env ? "XWDFILTER_MODULE" : "default";
        path = xwdhost::platform::defaultModulePath();
        xwdhost::setModulePath(path);
    }
    std::printf("xwdtool %s\n", XWDTOOL_VERSION);
    std::printf("module path: %s (%s)\n", path.c_str(), from);
    const xwdhost::Status st = xwdhost::loadModule();
    if (st.ok()) {
        const std::string file = loadedFile(path);
        std::printf("module file: %s\n", file.empty() ? path.c_str() : file.c_str());
    } else {
        std::printf("module file: none (%s)\n", st.detail.c_str());
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace xwdtool
