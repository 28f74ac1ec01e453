// The load driver behind fltLoad: reads the header, has it planned, and carries the plan out.
#pragma once

#include "decode/row_plan.h"
#include "xwdfilter/xwdfilter.h"

namespace xwd {

int32_t loadFile(LoadRequest* request);
// Carries out a plan on an open file: colour map, palette, then every row.
int32_t executePlan(const LoadPlan& plan, int32_t file, LoadRequest* request);
// Reads `count` entries of entrySize (X11_ENTRY_SIZE or X10_ENTRY_SIZE) from offset
// headerSize, each converted in place.
int32_t readColourMap(uint8_t* colourMap, uint32_t headerSize, uint32_t count, int32_t file,
                      uint32_t entrySize);

}  // namespace xwd
