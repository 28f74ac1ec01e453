# pkg-config file, CMake package and CPack (Debian package) of an installed tree.
include(CMakePackageConfigHelpers)

# ---- pkg-config: lib/pkgconfig/xwdfilter.pc, its prefix relative to its own folder ----------
set(_xwd_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH XWD_PC_TO_PREFIX "/prefix/${_xwd_pc_dir}" "/prefix")
string(REGEX REPLACE "/$" "" XWD_PC_TO_PREFIX "${XWD_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/xwdfilter.pc.in ${PROJECT_BINARY_DIR}/xwdfilter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/xwdfilter.pc DESTINATION ${_xwd_pc_dir})

# ---- CMake package: lib/cmake/xwdfilter -------------------------------------------------
if(XWD_HOST AND XWD_WITH_PNG)
  set(XWD_WITH_PNG_EXPORT ON)
else()
  set(XWD_WITH_PNG_EXPORT OFF)
endif()
install(EXPORT xwdfilterTargets NAMESPACE xwdfilter:: DESTINATION ${XWD_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/xwdfilterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/xwdfilterConfig.cmake
  INSTALL_DESTINATION ${XWD_INSTALL_CMAKEDIR}
  PATH_VARS XWD_INSTALL_MODULEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/xwdfilterConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/xwdfilterConfig.cmake
  ${PROJECT_BINARY_DIR}/xwdfilterConfigVersion.cmake DESTINATION ${XWD_INSTALL_CMAKEDIR})

# ---- CPack: cpack -G DEB --------------------------------------------------------------------
set(CPACK_PACKAGE_NAME xwdfilter)
set(CPACK_PACKAGE_VENDOR "XWD filter team")
set(CPACK_PACKAGE_CONTACT "XWD filter team <dev@xwdfilter.invalid>" CACHE STRING
  "Maintainer of the packages")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "XWD (X Window Dump) image filter module and tools")
set(CPACK_PACKAGE_DESCRIPTION "\
xwdtool describes XWD files of both generations (X11 and X10) and converts\n\
them to and from PNG and the Netpbm formats, through the XWD filter module.\n\
The package holds the module, its imaging kernel, a C API (libxwdimage), a\n\
gdk-pixbuf loader with a thumbnailer, a Qt 6 image plugin, and the headers,\n\
static host libraries, pkg-config file and CMake package for programs that\n\
host the module.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build.*/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from dpkg-shlibdeps (dpkg-dev); the shared libraries get a shlibs file and the
# ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# ldconfig by dpkg trigger, as Debian wants (CPack's own postinst and postrm call it as well).
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/triggers)
# The Debian copyright file and changelog, written into the staging tree.
set(XWD_DEB_COPYRIGHT ${PROJECT_SOURCE_DIR}/LICENSE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/XwdDebianDocs.cmake.in
  ${PROJECT_BINARY_DIR}/XwdDebianDocs.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/XwdDebianDocs.cmake)
include(CPack)
