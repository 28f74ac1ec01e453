/*
 * Exports the C entry points: DllMain returns 1, the others STATUS_BAD_FORMAT without reading
 * their request.
 */
#include "xwdfilter/xwdfilter.h"

extern "C" int32_t DllMain(void*, uint32_t, void*) { return 1; }
extern "C" int32_t fltInfo(InfoRequest*) { return STATUS_BAD_FORMAT; }
extern "C" int32_t fltLoad(LoadRequest*) { return STATUS_BAD_FORMAT; }
extern "C" int32_t fltSave(SaveRequest*) { return STATUS_BAD_FORMAT; }
