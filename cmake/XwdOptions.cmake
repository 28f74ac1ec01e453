# Every build option of the project, in one place (README.md lists them). Set them with
# -DNAME=VALUE, or take a leg's set from CMakePresets.json (cmake --preset NAME).

# ---- checks and instrumentation ---------------------------------------------------------------
option(XWD_WERROR "Treat warnings as errors" OFF)
option(XWD_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(XWD_TSAN "Build everything with ThreadSanitizer" OFF)
# A fuzz build instruments everything it compiles for libFuzzer (coverage) with ASan + UBSan,
# so that the module's core, the host routines and the fuzzers' kernel are built once for it.
option(XWD_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

# ---- what is built ----------------------------------------------------------------------------
option(XWD_TESTS "Build the tests" ON)
option(XWD_HOST "Build the reference host and xwdtool" ON)
# XWD_WITH_PNG: PNG files (on by default). Reading goes through libpng, on Windows through the
# Windows Imaging Component (the system's decoder; the cross toolchain has no libpng); writing
# through the host's own writer over zlib (and libdeflate where present). Without it PNG files
# are refused with "built without PNG support".
option(XWD_WITH_PNG "PNG files: libpng or WIC to read, the host's writer over zlib to write" ON)
# Image plugins for GTK (gdk-pixbuf) and Qt over libxwdimage; their development packages are
# needed when these are on.
if(WIN32)
  set(_xwd_plugins_default OFF)
else()
  set(_xwd_plugins_default ON)
endif()
option(XWD_GDKPIXBUF "Build the gdk-pixbuf loader and thumbnailer (needs gdk-pixbuf-2.0)" ${_xwd_plugins_default})
option(XWD_QT "Build the Qt 6 image format plugin (needs Qt 6 Gui)" ${_xwd_plugins_default})
option(XWD_QT5 "Build the Qt 5 image format plugin (needs Qt 5 Gui)" ${_xwd_plugins_default})
option(XWD_VIPS "Build the libvips module (needs libvips)" ${_xwd_plugins_default})
# Benchmarks (bench/, Google Benchmark): on when the library is found; never tests.
find_package(benchmark QUIET)
include(CMakeDependentOption)
cmake_dependent_option(XWD_BENCH "Build the benchmarks (needs Google Benchmark)" ON
  "benchmark_FOUND" OFF)
# filtercheck, the Windows leg's check on the fault kernel (scripts/windows_test.sh), in every
# build: the native build's output is what the Windows build's must equal.
option(XWD_FILTERCHECK "Build filtercheck (tests/windows)" ON)

# ---- where the tests look -----------------------------------------------------------------------
# The corpus lives in the repository; every test that reads it fails when it is missing.
set(XWD_CORPUS_DIR "${PROJECT_SOURCE_DIR}/tests/corpus" CACHE PATH "Folder of the XWD corpus")
set(XWD_TEST_DIRS "kernel;module;host;live;reliability;gdk-pixbuf;qt;vips" CACHE STRING
  "GoogleTest and script test folders under tests/ to build (capi, python and install come with XWD_HOST)")
set(XWD_PILLOW_PATH "" CACHE PATH "A second Pillow's import folder to run the Python tests on too")
set(XWD_PILLOW_VERSION "" CACHE STRING "The version of the Pillow in XWD_PILLOW_PATH")
# The cross toolchain's own setting, XWD_MINGW_PREFIX (the MinGW-w64 tools' prefix), lives in
# cmake/mingw-w64-x86_64.cmake, which CMake reads before this file.
