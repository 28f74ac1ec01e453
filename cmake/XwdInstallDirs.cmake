# Install layout (GNUInstallDirs) and the run paths that keep an installed tree relocatable.
# The libraries go to lib/ whatever the prefix (GNUInstallDirs would pick lib/<multiarch> for
# /usr on Debian): libxwdimage finds the module as ../lib/xwdfilter from its own folder.
set(CMAKE_INSTALL_LIBDIR lib CACHE PATH "Object code libraries (lib)")
include(GNUInstallDirs)
if(NOT CMAKE_INSTALL_LIBDIR STREQUAL "lib")
  message(STATUS "CMAKE_INSTALL_LIBDIR is ${CMAKE_INSTALL_LIBDIR}: libxwdimage will need "
                 "XWDFILTER_MODULE to find the module")
endif()

# The filter module is a plugin loaded by path: xwdtool looks for it in ../lib/xwdfilter beside
# its bin folder, libxwdimage in ../lib/xwdfilter beside its own folder. Both hold for this
# folder whatever CMAKE_INSTALL_LIBDIR is (lib, lib64, lib/<multiarch>), so it is fixed.
set(XWD_INSTALL_MODULEDIR "lib/xwdfilter")
set(XWD_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/xwdfilter")

# xwd_install_rpath(TARGET DESTINATION): the installed TARGET, in the prefix-relative folder
# DESTINATION, finds the project's shared libraries (CMAKE_INSTALL_LIBDIR) relative to itself.
function(xwd_install_rpath target destination)
  if(WIN32 OR APPLE OR IS_ABSOLUTE "${destination}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    return()
  endif()
  file(RELATIVE_PATH rel "/prefix/${destination}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
  if(rel STREQUAL "")
    set(rpath "$ORIGIN")
  else()
    set(rpath "$ORIGIN/${rel}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
endfunction()

# xwd_rebase_on_prefix(OUT DIR PREFIX): DIR (an absolute folder of another package, such as
# gdk-pixbuf's loader folder under its prefix PREFIX) as a folder relative to our prefix.
function(xwd_rebase_on_prefix out dir prefix)
  string(REGEX REPLACE "/+$" "" prefix "${prefix}")
  if(prefix AND dir MATCHES "^${prefix}/(.+)$")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()
