# The filter module's source files, the one list of them: module/CMakeLists.txt builds
# xwdfilter_core and the shared module from it; the fuzzers and the WebAssembly viewer's native
# benchmark link the core with the entry points of their own. The paths come out absolute, so
# that any CMakeLists.txt may include this file.

# Everything but the exported entry points (xwdfilter_core).
set(XWD_MODULE_CORE_SOURCES
  xwd/header.cpp
  xwd/describe.cpp
  decode/load.cpp
  decode/palette.cpp
  decode/row_plan.cpp
  decode/zrows.cpp
  decode/planes.cpp
  decode/pixels.cpp
  decode/vector_ops.cpp
  encode/save.cpp
  encode/writers.cpp
)

# fltInfo, fltLoad and fltSave.
set(XWD_MODULE_ENTRY_SOURCES filter/entry.cpp)

foreach(_xwd_list CORE ENTRY)
  list(TRANSFORM XWD_MODULE_${_xwd_list}_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
endforeach()
