// fltSave of whatever a SaveSource hands out, for the host's own save paths.
#pragma once

#include <string>

#include "xwdhost/routines.h"
#include "xwdhost/status.h"

namespace xwdhost {

// fltSave to `path` of the rows `source` gives, the HostBitmap fields (height, bits per pixel,
// row order) taken from `description`.
Status saveSource(const std::string& path, SaveSource& source, const HostBitmap& description,
                  int32_t format, int32_t bitsPerPixel);

}  // namespace xwdhost
