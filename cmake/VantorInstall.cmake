# Installation and packaging: the Qt-free library (headers, static libraries, a CMake package and
# a pkg-config file), the program with its desktop entry, icon and manual page, and a Debian
# package built by CPack. Included at the end of the top-level CMakeLists.txt, after every
# target exists.
#
#   cmake --install build --prefix /some/where
#   cd build && cpack -G DEB
#
# Consumers:
#   find_package(Vantor REQUIRED)   target_link_libraries(app PRIVATE Vantor::core)
#   pkg-config --cflags --static --libs vantor

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The Qt-free library targets in link-dependency order (each needs only those before it),
# ending with vantor_core, which links them all. src/CMakeLists.txt names them; without that
# list, those of the layer targets that exist are taken in the same order.
if(NOT DEFINED VANTOR_LIBRARY_TARGETS)
  set(VANTOR_LIBRARY_TARGETS "")
  foreach(target vantor_platform vantor_errors vantor_dispatcher vantor_devices vantor_port
                 vantor_transfer vantor_terminal vantor_core)
    if(TARGET ${target})
      list(APPEND VANTOR_LIBRARY_TARGETS ${target})
    endif()
  endforeach()
endif()
# The layer list of src/CMakeLists.txt names the layers only: vantor_core, which links them
# all, is exported as Vantor::core too.
if(TARGET vantor_core AND NOT vantor_core IN_LIST VANTOR_LIBRARY_TARGETS)
  list(APPEND VANTOR_LIBRARY_TARGETS vantor_core)
endif()

set(VANTOR_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vantor)
set(VANTOR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vantor)
# Documentation goes under the package's name (share/doc/vantor), as Debian keeps it.
set(VANTOR_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vantor)

# The layers whose headers make up the library's interface. Consumers put include/vantor on
# their include path and write "port/com_port.h", as the library's own sources do.
set(VANTOR_HEADER_LAYERS platform errors dispatcher devices port transfer terminal)

foreach(target IN LISTS VANTOR_LIBRARY_TARGETS)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "VANTOR_LIBRARY_TARGETS names ${target}, which is no target")
  endif()
  # Include directories given as plain paths into the tree are valid only in the build tree:
  # wrap them so the exported targets carry the installed include folder instead.
  get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(includes)
    set(wrapped "")
    foreach(dir IN LISTS includes)
      if(dir MATCHES "^\\$<")
        list(APPEND wrapped "${dir}")
      else()
        list(APPEND wrapped "$<BUILD_INTERFACE:${dir}>")
      endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${wrapped}")
  endif()
  # The headers need C++20; a consumer gets it from the target.
  set_property(TARGET ${target} APPEND PROPERTY INTERFACE_COMPILE_FEATURES cxx_std_20)
  # Exported as Vantor::platform, Vantor::core, ...; the same names work in this build tree.
  string(REGEX REPLACE "^vantor_" "" exportName ${target})
  set_property(TARGET ${target} PROPERTY EXPORT_NAME ${exportName})
  if(NOT TARGET Vantor::${exportName})
    add_library(Vantor::${exportName} ALIAS ${target})
  endif()
endforeach()

install(TARGETS ${VANTOR_LIBRARY_TARGETS}
  EXPORT VantorTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${VANTOR_INSTALL_INCLUDEDIR})

foreach(layer IN LISTS VANTOR_HEADER_LAYERS)
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${layer})
    # The Qt terminal view under terminal/ is not part of the Qt-free library. The *.inc
    # tables are included by headers (errors/error_table.inc), so they are installed too.
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/${layer}
      DESTINATION ${VANTOR_INSTALL_INCLUDEDIR}
      FILES_MATCHING PATTERN "*.h" PATTERN "*.inc"
      PATTERN "view" EXCLUDE)
  endif()
endforeach()

install(EXPORT VantorTargets
  NAMESPACE Vantor::
  DESTINATION ${VANTOR_INSTALL_CMAKEDIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VantorConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VantorConfig.cmake
  INSTALL_DESTINATION ${VANTOR_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VantorConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VantorConfig.cmake
              ${PROJECT_BINARY_DIR}/VantorConfigVersion.cmake
  DESTINATION ${VANTOR_INSTALL_CMAKEDIR})

# pkg-config: the static libraries on the link line with each library before the ones it
# needs, so the reverse of the dependency order; the INTERFACE target has no archive.
set(pcLibs "")
foreach(target IN LISTS VANTOR_LIBRARY_TARGETS)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    continue()
  endif()
  get_target_property(outputName ${target} OUTPUT_NAME)
  if(NOT outputName)
    set(outputName ${target})
  endif()
  list(PREPEND pcLibs "-l${outputName}")
endforeach()
list(JOIN pcLibs " " VANTOR_PC_LIBS)
set(VANTOR_PC_THREADS "${CMAKE_THREAD_LIBS_INIT}")
if(NOT VANTOR_PC_THREADS)
  set(VANTOR_PC_THREADS "-pthread")
endif()
# The prefix is the one given at install time (cmake --install --prefix, CPack's /usr), so the
# file is finished by the install step itself.
set(VANTOR_PC_PREFIX "@VANTOR_PC_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vantor.pc.in ${PROJECT_BINARY_DIR}/vantor.pc.template
  @ONLY)
install(CODE "
  set(VANTOR_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/vantor.pc.template\"
                 \"${PROJECT_BINARY_DIR}/pkgconfig/vantor.pc\" @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/vantor.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The program and what a desktop needs to offer it.
if(VANTOR_GUI AND TARGET vantor)
  install(TARGETS vantor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/vantor.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/vantor.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/vantor.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
# The command-line client, beside the program (built with and without the GUI).
if(TARGET vantor-cli)
  install(TARGETS vantor-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Windows has no manual pages; the README's Windows section describes the differences.
  if(NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/vantor-cli.1
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${VANTOR_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
  DESTINATION ${VANTOR_INSTALL_DOCDIR}/examples
  USE_SOURCE_PERMISSIONS
  PATTERN "build*" EXCLUDE
  PATTERN "check_install" EXCLUDE)

# The Debian package: cd build && cpack -G DEB
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantor)
set(CPACK_PACKAGE_VENDOR "Vantor developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vantor developers <vantor@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Serial-port and Telnet terminal with its communications library")
set(CPACK_PACKAGE_DESCRIPTION
  "Vantor is a serial-port and Telnet terminal program for the Linux desktop, and the C++
communications library under it: a dispatcher with triggers and event handlers, serial and
TCP/Telnet device layers, SOCKS 4/4a/5 proxy negotiation, data packets, tracing and logging,
and a terminal buffer with a TTY emulator. The package holds the program and the library's
headers, static libraries, CMake package and pkg-config file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
find_program(VANTOR_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VANTOR_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  if(VANTOR_GUI)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libqt6core6, libqt6gui6, libqt6widgets6")
  endif()
endif()
if(VANTOR_GUI)
  # The Qt platform plugins (X11, Wayland) are what lets the program open a window.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins")
endif()
include(CPack)
