// What the calls of libxwdimage share: the filter module, found and loaded once per process,
// and the mapping of the host's statuses to the library's.
#pragma once

#include <cstdint>
#include <string>

namespace xwdimage {

struct ModuleState {
    bool ok = false;
    std::string message;  // why the module could not be loaded
};

// Loads the module on the first call (from XWDFILTER_MODULE, else beside the library, else
// ../lib/xwdfilter/ from it), with the imaging kernel made global first; the same answer after.
const ModuleState& moduleState();

// Which call a host status comes from: STATUS_BAD_FORMAT says "not an XWD file" from fltInfo,
// "cannot be decoded" from fltLoad.
enum class Stage { Info, Load, Save };

// The XWDIMAGE_* status of a host status code.
int statusFrom(int32_t code, Stage stage);

// The words of the last failed call without an image (a write, a conversion) on the calling
// thread: what xwdimage_message(NULL, status) gives.
std::string& threadMessage();

}  // namespace xwdimage
