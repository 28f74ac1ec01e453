// The load driver behind fltLoad.
#pragma once

#include "xwd/header.h"
#include "xwdfilter/xwdfilter.h"

namespace xwd {

int32_t loadFile(LoadRequest* request);
int32_t loadX11Image(const X11Header& header, int32_t file, LoadRequest* request);
int32_t loadX10Image(const X10Header& header, int32_t file, LoadRequest* request);
// Reads `count` entries of entrySize (12 or 8) from offset headerSize, each converted in place.
int32_t readColourMap(uint8_t* colourMap, uint32_t headerSize, uint32_t count, int32_t file,
                      uint32_t entrySize);

}  // namespace xwd
