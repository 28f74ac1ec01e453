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

# xwd_install_man_page(PAGE COMPONENT): the man page PAGE (a path to NAME.1) into
# share/man/man1, gzipped at build time as Debian ships them (gzip -n: no name or time stamp,
# so that builds are reproducible); as it is where gzip is missing.
find_program(XWD_GZIP gzip)
function(xwd_install_man_page page component)
  get_filename_component(name ${page} NAME)
  if(NOT XWD_GZIP)
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    return()
  endif()
  set(gz ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${XWD_GZIP} -9 -n -c ${page} > ${gz}
    DEPENDS ${page}
    COMMENT "Compressing the man page ${name}")
  get_filename_component(stem ${page} NAME_WE)
  add_custom_target(${stem}_man ALL DEPENDS ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
