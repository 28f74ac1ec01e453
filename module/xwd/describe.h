// What fltInfo answers: tells an XWD file of either generation from its first eight bytes
// and describes it from its fixed header, without validating anything else.
#pragma once

#include "xwdfilter/xwdfilter.h"

namespace xwd {

int32_t describeFile(InfoRequest* request);
int32_t fillInfoX11(InfoRequest* request);
int32_t fillInfoX10(InfoRequest* request);

}  // namespace xwd
