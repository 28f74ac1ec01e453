// Every image file of the host, for programs that use several: each concept has a header of
// its own, included here.
#pragma once

#include "xwdhost/decode_limits.h"
#include "xwdhost/file_io.h"
#include "xwdhost/file_type.h"
#include "xwdhost/image_probe.h"
#include "xwdhost/netpbm.h"
#include "xwdhost/png.h"
#include "xwdhost/transcode.h"
#include "xwdhost/xwd_stream.h"
