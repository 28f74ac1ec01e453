# The kernels' source files, the one list of them: kernels/CMakeLists.txt builds libimgkernel and
# libfaultkernel from it, and the WebAssembly viewer (web/CMakeLists.txt) the reference kernel.
# The paths come out absolute, so that any CMakeLists.txt may include this file.

# What both kernels share (imgkernel_core): files, memory blocks, palettes, memory files.
set(XWD_KERNEL_CORE_SOURCES
  core/files.cpp
  core/lock.cpp
  core/memory.cpp
  core/memory_files.cpp
  core/open_file.cpp
  core/palettes.cpp
  core/platform_file.cpp
  core/read_cache.cpp
)

# Each kernel's exported krn* functions (the memory-file calls compiled into each of the two).
set(XWD_KERNEL_REFERENCE_SOURCES
  reference/exports.cpp
  core/memory_file_calls.cpp
)
set(XWD_KERNEL_FAULT_SOURCES
  fault/control.cpp
  fault/kernel_calls.cpp
  fault/state.cpp
  core/memory_file_calls.cpp
)

foreach(_xwd_list CORE REFERENCE FAULT)
  list(TRANSFORM XWD_KERNEL_${_xwd_list}_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
endforeach()
