// The module's exported entry points. Each runs to completion on the caller's thread and
// keeps nothing between calls.
#include "decode/load.h"
#include "encode/save.h"
#include "xwd/describe.h"
#include "xwdfilter/xwdfilter.h"

#if defined(_WIN32)
#include <windows.h>
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#else
extern "C" int32_t DllMain(void*, uint32_t, void*) { return 1; }
#endif

extern "C" int32_t fltInfo(InfoRequest* request) { return xwd::describeFile(request); }
extern "C" int32_t fltLoad(LoadRequest* request) { return xwd::loadFile(request); }
extern "C" int32_t fltSave(SaveRequest* request) { return xwd::saveFile(request); }
