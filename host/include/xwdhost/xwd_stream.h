// XWD straight to a Netpbm file, holding no bitmap.
#pragma once

#include <string>

#include "xwdhost/file_type.h"
#include "xwdhost/host.h"
#include "xwdhost/status.h"

namespace xwdhost {

// For Pnm and Pam a first fltLoad finds the content (and stops as soon as it is known), then a
// second converts each row as it arrives and writes it to a temporary beside `output`, renamed
// over it on success (ReplaceFile). The bytes are those of writeNetpbm for load()'s bitmap, the
// statuses those of load() then writeNetpbm: the input's failures come first (`inputFailed`
// true), then the output's. `info` is fltInfo's answer for `input`. Should the module deliver
// rows out of order, the file is loaded into a bitmap instead.
Status streamXwdToNetpbm(const std::string& input, const ImageInfo& info, FileType type,
                         const std::string& output, bool& inputFailed,
                         const Progress& scanProgress = {}, const Progress& writeProgress = {},
                         bool lengthChecked = false);

}  // namespace xwdhost
