// The module, found and loaded once per process, and the library's statuses.
#include "library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "xwdfilter/kernel.h"
#include "xwdfilter/xwdfilter.h"
#include "xwdhost/host.h"
#include "xwdhost/status.h"
#include "xwdimage/xwdimage.h"

namespace xwdimage {
namespace {

using xwdhost::Status;

std::string folderOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

bool readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// The module resolves the kernel's krn* functions from the global scope. This library may have
// been loaded with local scope (plugins, ctypes), which leaves the kernel it pulled in local
// too: promote the already loaded kernel to global before the module is opened.
bool makeKernelGlobal(std::string& why) {
    Dl_info kernel{};
    if (!dladdr(reinterpret_cast<void*>(&krnOpen), &kernel) || !kernel.dli_fname) {
        why = "cannot find the imaging kernel library";
        return false;
    }
    // The handle is kept: the kernel must stay for the life of the module.
    if (!dlopen(kernel.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL)) {
        const char* e = dlerror();
        why = std::string("cannot make the imaging kernel global: ") + (e ? e : kernel.dli_fname);
        return false;
    }
    return true;
}

ModuleState loadOnce() {
    ModuleState state;
    std::string why;
    if (!makeKernelGlobal(why)) {
        state.message = why;
        return state;
    }
    std::string path;
    const char* env = std::getenv("XWDFILTER_MODULE");
    if (env && *env) {
        path = env;
    } else {
        Dl_info self{};
        if (!dladdr(reinterpret_cast<void*>(&xwdimage_version), &self) || !self.dli_fname) {
            state.message = "cannot find the folder of libxwdimage";
            return state;
        }
        const std::string folder = folderOf(self.dli_fname);
        const std::string beside = folder + "/libxwdfilter.so";
        const std::string installed = folder + "/../lib/xwdfilter/libxwdfilter.so";
        if (readable(beside)) {
            path = beside;
        } else if (readable(installed)) {
            path = installed;
        } else {
            state.message = "filter module not found: no " + beside + " nor " + installed +
                            " (XWDFILTER_MODULE may name it)";
            return state;
        }
    }
    xwdhost::setModulePath(path);
    const Status st = xwdhost::loadModule();
    if (!st.ok()) {
        state.message = st.detail.empty() ? "cannot load filter module " + path : st.detail;
        return state;
    }
    state.ok = true;
    return state;
}

}  // namespace

const ModuleState& moduleState() {
    static std::once_flag once;
    static ModuleState state;
    std::call_once(once, [] { state = loadOnce(); });
    return state;
}

// ---- statuses -----------------------------------------------------------------------------

int statusFrom(int32_t code, Stage stage) {
    switch (code) {
    case STATUS_SUCCESS: return XWDIMAGE_OK;
    case STATUS_NO_MEMORY: return XWDIMAGE_E_NO_MEMORY;
    case STATUS_WRITE_FAILED: return XWDIMAGE_E_WRITE;
    case STATUS_READ_FAILED: return XWDIMAGE_E_TRUNCATED;
    case STATUS_NO_FILE_NAME: return XWDIMAGE_E_ARGUMENT;
    case STATUS_BAD_FORMAT:
        return stage == Stage::Info ? XWDIMAGE_E_NOT_XWD
               : stage == Stage::Load ? XWDIMAGE_E_UNSUPPORTED
                                      : XWDIMAGE_E_FAILED;
    case STATUS_OPEN_FAILED:
    case STATUS_CREATE_FAILED: return XWDIMAGE_E_OPEN;
    case STATUS_BAD_BITS_PER_PIXEL:
        return stage == Stage::Save ? XWDIMAGE_E_ARGUMENT : XWDIMAGE_E_UNSUPPORTED;
    case xwdhost::kStatusChanged: return XWDIMAGE_E_CHANGED;
    default: return XWDIMAGE_E_FAILED;
    }
}

std::string& threadMessage() {
    thread_local std::string message;
    return message;
}

}  // namespace xwdimage
