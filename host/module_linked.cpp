// Builds with the module linked into the program (the WebAssembly viewer): "loading" it hands
// back its three entry points, resolved by the linker instead of dlopen/dlsym.
#include "module.h"

namespace xwdhost::platform {

std::string defaultModulePath() { return "(linked in)"; }

bool openModule(const std::string&, ModuleEntries& entries, std::string&) {
    entries.info = fltInfo;
    entries.load = fltLoad;
    entries.save = fltSave;
    return true;
}

}  // namespace xwdhost::platform
