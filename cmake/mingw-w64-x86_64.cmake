# Cross build for 64-bit Windows with MinGW-w64 (Debian/Ubuntu package mingw-w64):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The programs and libraries carry their own copy of the GCC, C++ and thread run-times, so they run
# under Wine (or on Windows) with nothing but the system's DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(XWD_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "Prefix of the MinGW-w64 tools")

# The compilers of GCC's POSIX threading model where they are installed (Debian names them
# -posix): with the win32 model, GCC before 13 has no std::thread or std::mutex, which xwdtool
# and the host use. winpthreads is then linked in statically like the other run-times.
find_program(XWD_MINGW_GCC NAMES ${XWD_MINGW_PREFIX}-gcc-posix ${XWD_MINGW_PREFIX}-gcc
  NO_CMAKE_FIND_ROOT_PATH)
find_program(XWD_MINGW_GXX NAMES ${XWD_MINGW_PREFIX}-g++-posix ${XWD_MINGW_PREFIX}-g++
  NO_CMAKE_FIND_ROOT_PATH)
if(NOT XWD_MINGW_GCC OR NOT XWD_MINGW_GXX)
  message(FATAL_ERROR "no ${XWD_MINGW_PREFIX}-gcc / -g++ found (apt-get install mingw-w64)")
endif()
set(CMAKE_C_COMPILER ${XWD_MINGW_GCC})
set(CMAKE_CXX_COMPILER ${XWD_MINGW_GXX})
set(CMAKE_RC_COMPILER ${XWD_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${XWD_MINGW_PREFIX}-dlltool)
set(CMAKE_OBJDUMP ${XWD_MINGW_PREFIX}-objdump)

# Look for libraries and headers of the target only, programs of the build machine only.
set(CMAKE_FIND_ROOT_PATH /usr/${XWD_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc_s_seh-1.dll, libstdc++-6.dll or libwinpthread-1.dll needed at run time: -static
# links every library that has a static archive (for DLLs too; -static-libgcc and
# -static-libstdc++ alone would leave winpthreads as a DLL with the POSIX threading model).
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Run test programs of the target through Wine where CMake wants to (try_run, gtest discovery).
find_program(XWD_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(XWD_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${XWD_WINE})
endif()
