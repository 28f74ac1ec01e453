# pkg-config file, CMake package and CPack (Debian package) of an installed tree.
include(CMakePackageConfigHelpers)

# ---- pkg-config: lib/pkgconfig, each file's prefix relative to its own folder ----------------
# xwdfilter.pc for module hosts (the kernel), xwdimage.pc for the C API.
set(_xwd_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH XWD_PC_TO_PREFIX "/prefix/${_xwd_pc_dir}" "/prefix")
string(REGEX REPLACE "/$" "" XWD_PC_TO_PREFIX "${XWD_PC_TO_PREFIX}")
set(_xwd_pc_files xwdfilter)
if(TARGET xwdimage)
  list(APPEND _xwd_pc_files xwdimage)
endif()
foreach(pc IN LISTS _xwd_pc_files)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${_xwd_pc_dir} COMPONENT dev)
endforeach()

# ---- CMake package: lib/cmake/xwdfilter -------------------------------------------------
if(XWD_HOST AND XWD_WITH_PNG)
  set(XWD_WITH_PNG_EXPORT ON)
else()
  set(XWD_WITH_PNG_EXPORT OFF)
endif()
install(EXPORT xwdfilterTargets NAMESPACE xwdfilter:: DESTINATION ${XWD_INSTALL_CMAKEDIR}
  COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/xwdfilterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/xwdfilterConfig.cmake
  INSTALL_DESTINATION ${XWD_INSTALL_CMAKEDIR}
  PATH_VARS XWD_INSTALL_MODULEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/xwdfilterConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/xwdfilterConfig.cmake
  ${PROJECT_BINARY_DIR}/xwdfilterConfigVersion.cmake DESTINATION ${XWD_INSTALL_CMAKEDIR}
  COMPONENT dev)

# ---- CPack: cpack -G DEB, one package per install component ----------------------------
include(${CMAKE_CURRENT_LIST_DIR}/XwdDebianPackages.cmake)
