# Debian packages from one build, one per install component, split as Debian ships an image
# format: `cpack -G DEB` in the build folder writes each of them (docs/install.md).
#   component  package               holds
#   runtime    xwdfilter             xwdtool, the module, libimgkernel.so.1, libxwdimage.so.1,
#                                    man page, completion, documents (no GUI dependencies)
#   gdkpixbuf  xwdfilter-gdk-pixbuf  the gdk-pixbuf loader, thumbnailer entry and MIME rule
#   qt6, qt5   xwdfilter-qt6, -qt5   the Qt image plugins
#   vips       xwdfilter-vips        the libvips module
#   dev        xwdfilter-dev         headers, .so links, static host libraries, .pc, CMake package
#   python     python3-xwdimage      the Pillow plugin in Debian's Python path, xwdimage-batch
# A component that this build does not make (its option off, its libraries missing) has no
# install rule and no package.
set(XWD_DEB_COMPONENTS runtime gdkpixbuf qt6 qt5 vips dev python)
get_cmake_property(_xwd_installed COMPONENTS)
foreach(component IN LISTS _xwd_installed)
  if(NOT component IN_LIST XWD_DEB_COMPONENTS)
    message(FATAL_ERROR "an install rule puts files into the component '${component}', which no "
      "package holds: give it COMPONENT with one of ${XWD_DEB_COMPONENTS} (cmake/XwdDebianPackages.cmake)")
  endif()
endforeach()
set(CPACK_COMPONENTS_ALL ${_xwd_installed})

set(CPACK_PACKAGE_NAME xwdfilter)
set(CPACK_PACKAGE_VENDOR "XWD filter team")
set(CPACK_PACKAGE_CONTACT "XWD filter team <dev@xwdfilter.invalid>" CACHE STRING
  "Maintainer of the packages")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's summary is the first line of its own description: CPack puts the common
# summary before every description unless the summary is CPack's default, which this is.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build.*/")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Depends from dpkg-shlibdeps (dpkg-dev). Our own libraries, which the plugins link, are found
# in the build's bin folder; the package that holds them is named by the component's DEPENDS.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# ---- the packages ---------------------------------------------------------------------------
set(_xwd_about "\
The XWD filter module reads and writes X Window Dump files of both generations\n\
(X11 and X10).")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME xwdfilter)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "\
XWD (X Window Dump) converter, filter module and libraries\n\
${_xwd_about} xwdtool describes such files and converts them to and from\n\
PNG and the Netpbm formats. The package holds the module, its imaging kernel\n\
(libimgkernel) and the C API (libxwdimage); it needs no GUI libraries.")
# ldconfig by dpkg trigger, as Debian wants (CPack's own postinst and postrm call it as well),
# and the shlibs file of the two shared libraries, written here: CPack's own would take every
# plugin for a library that lacks a SONAME.
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(_xwd_shlibs "libimgkernel ${PROJECT_VERSION_MAJOR} xwdfilter (>= ${PROJECT_VERSION})\n")
if(TARGET xwdimage)
  string(APPEND _xwd_shlibs "libxwdimage ${PROJECT_VERSION_MAJOR} xwdfilter (>= ${PROJECT_VERSION})\n")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/debian/shlibs "${_xwd_shlibs}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/debian/triggers ${PROJECT_BINARY_DIR}/debian/shlibs)

set(CPACK_DEBIAN_GDKPIXBUF_PACKAGE_NAME xwdfilter-gdk-pixbuf)
set(CPACK_COMPONENT_GDKPIXBUF_DESCRIPTION "\
XWD (X Window Dump) image loader for gdk-pixbuf\n\
${_xwd_about} This loader lets GTK programs open and save\n\
them; with it come a thumbnailer entry for file managers and the\n\
shared-mime-info rule that recognises XWD files by content.")
set(CPACK_DEBIAN_GDKPIXBUF_PACKAGE_RECOMMENDS "shared-mime-info, libgdk-pixbuf2.0-bin")

foreach(qt 6 5)
  set(CPACK_DEBIAN_QT${qt}_PACKAGE_NAME xwdfilter-qt${qt})
  set(CPACK_COMPONENT_QT${qt}_DESCRIPTION "\
XWD (X Window Dump) image format plugin for Qt ${qt}\n\
${_xwd_about} This plugin lets Qt ${qt} programs read and write\n\
them through QImageReader and QImageWriter (format xwd).")
endforeach()

set(CPACK_DEBIAN_VIPS_PACKAGE_NAME xwdfilter-vips)
# libvips reads modules from a folder of its own minor version (vips-modules-8.14): the module
# serves that series alone, which dpkg-shlibdeps cannot know.
if(XWD_VIPS_SERIES MATCHES "^([0-9]+)\\.([0-9]+)$")
  math(EXPR _xwd_vips_next "${CMAKE_MATCH_2} + 1")
  set(CPACK_DEBIAN_VIPS_PACKAGE_DEPENDS
    "libvips42 (>= ${XWD_VIPS_SERIES}), libvips42 (<< ${CMAKE_MATCH_1}.${_xwd_vips_next})")
endif()
set(CPACK_COMPONENT_VIPS_DESCRIPTION "\
XWD (X Window Dump) image module for libvips\n\
${_xwd_about} This module lets libvips and the vips tools load and\n\
save them.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME xwdfilter-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION "\
XWD (X Window Dump) filter module: development files\n\
${_xwd_about} This package holds what programs that host the module or\n\
use the C API build with: the headers, the shared libraries' links, the\n\
static reference host libraries, pkg-config files (xwdfilter, xwdimage)\n\
and the CMake package (find_package(xwdfilter)).")
# The static host libraries link libpng and zlib (and libdeflate where the build found it).
set(_xwd_dev_depends "libpng-dev, zlib1g-dev")
if(XWD_LIBDEFLATE_LIBRARY)
  string(APPEND _xwd_dev_depends ", libdeflate-dev")
endif()
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_xwd_dev_depends}")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-xwdimage)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "\
XWD (X Window Dump) images for Pillow (Python 3)\n\
${_xwd_about} import xwdimage registers the format with Pillow:\n\
Image.open and Image.save read and write XWD files through libxwdimage.\n\
xwdimage-batch converts many files on a Dask cluster.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, python3-pil (>= 9.4)")
# xwdimage-batch runs on Dask's distributed scheduler, which the Pillow plugin does not need:
# recommended (installed by default, yet a server may leave out Dask's many packages).
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-distributed, python3-dask")
# Byte-compiled on installation and removed with the package, as Debian's Python packages are.
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/python/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/python/prerm)

# Every package but the runtime one needs the runtime libraries of the same version.
foreach(component IN LISTS XWD_DEB_COMPONENTS)
  if(NOT component STREQUAL "runtime")
    string(TOUPPER ${component} _c)
    set(CPACK_COMPONENT_${_c}_DEPENDS runtime)
  endif()
endforeach()

# The Debian copyright file and changelogs of every package, written into the staging trees.
set(XWD_DEB_COPYRIGHT ${PROJECT_SOURCE_DIR}/LICENSE)
set(XWD_DEB_CHANGELOG ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set(XWD_DEB_PACKAGES)
foreach(component IN LISTS XWD_DEB_COMPONENTS)
  string(TOUPPER ${component} _c)
  list(APPEND XWD_DEB_PACKAGES "${component}=${CPACK_DEBIAN_${_c}_PACKAGE_NAME}")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/XwdDebianDocs.cmake.in
  ${PROJECT_BINARY_DIR}/XwdDebianDocs.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/XwdDebianDocs.cmake)
include(CPack)
