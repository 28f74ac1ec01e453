# The host library's source files, the one list of them: host/CMakeLists.txt builds xwdhost from
# it, and the WebAssembly viewer (web/CMakeLists.txt) builds every portable part of it. The paths
# come out absolute, so that any CMakeLists.txt may include this file. A new file of the host
# goes into the first list that fits; the viewer then has it with no edit of its own.

# The routines handed to fltSave and the kernel calls around them (xwdhost_routines: no kernel
# is linked, so the test programs, benchmarks and fuzzers that bring their own can use them).
set(XWD_HOST_ROUTINES_SOURCES
  routines.cpp
  kernel_calls.cpp
)

# Standard C++ over the module and a kernel: the bitmap, load and save, Netpbm, file types,
# colour reduction, input from memory. Built natively and in WebAssembly alike.
set(XWD_HOST_PORTABLE_SOURCES
  bitmap.cpp
  page_toucher.cpp
  row_gate.cpp
  status.cpp
  host.cpp
  quantize.cpp
  netpbm.cpp
  file_type.cpp
  decode_limits.cpp
  extent.cpp
  input.cpp
  stdio_reads.cpp
  streamed_input.cpp
  pinned_input.cpp
  printable_name.cpp
  xwd_header.cpp
)

# Native builds only. The viewer works on one thread, on files held in memory, and leaves PNG to
# the browser; these need named files on disk, the platform's files (files.h), threads or a PNG
# codec.
set(XWD_HOST_NATIVE_SOURCES
  formats.cpp        # the table of output types, PNG's reader and writer among them
  image_probe.cpp    # what a file by path is, PNG included
  file_io.cpp        # plain files by path (std::filesystem, stdio)
  convert.cpp        # file-to-file conversions, over files.h
  stream_netpbm.cpp  # XWD to Netpbm straight to an output file (files.h)
  transcode.cpp      # XWD to XWD with the load on a thread of its own
)

# The PNG writer's stages (png_writer/stages.h) over zlib; libdeflate's beside them where found.
set(XWD_HOST_PNG_WRITER_SOURCES
  png_writer/layout.cpp
  png_writer/pack.cpp
  png_writer/filter.cpp
  png_writer/deflate_zlib.cpp
  png_writer/chunks.cpp
  png_writer/write.cpp
)
set(XWD_HOST_PNG_LIBDEFLATE_SOURCES png_writer/deflate_libdeflate.cpp)

# One of each is picked by the build:
#   loading the module (module.h): dlopen, LoadLibrary, or the module linked into the program
#   files (files.h): POSIX or Win32
#   PNG (png.h): libpng, WIC, or none (XWD_WITH_PNG off)
set(XWD_HOST_MODULE_POSIX_SOURCES module_posix.cpp)
set(XWD_HOST_MODULE_WIN32_SOURCES module_win32.cpp)
set(XWD_HOST_MODULE_LINKED_SOURCES module_linked.cpp)
set(XWD_HOST_FILES_POSIX_SOURCES files_posix.cpp)
set(XWD_HOST_FILES_WIN32_SOURCES files_win32.cpp)
set(XWD_HOST_PNG_LIBPNG_SOURCES png.cpp)
set(XWD_HOST_PNG_WIC_SOURCES png_wic.cpp)
set(XWD_HOST_PNG_UNAVAILABLE_SOURCES png_unavailable.cpp)

foreach(_xwd_list ROUTINES PORTABLE NATIVE PNG_WRITER PNG_LIBDEFLATE MODULE_POSIX MODULE_WIN32
    MODULE_LINKED FILES_POSIX FILES_WIN32 PNG_LIBPNG PNG_WIC PNG_UNAVAILABLE)
  list(TRANSFORM XWD_HOST_${_xwd_list}_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
endforeach()
