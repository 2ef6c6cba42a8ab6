# Installs the library, its public headers, a CMake package (find_package(orvane), target
# orvane::orvane) and orvane.pc for pkg-config. Both packages are relocatable: they find the rest
# of the installed tree from where they lie, so `cmake --install --prefix DIR` into any DIR works.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVANE_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvane)
set(ORVANE_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS orvane EXPORT orvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/orvane
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
  FILES_MATCHING PATTERN "*.hpp")

install(EXPORT orvaneTargets
  NAMESPACE orvane::
  FILE orvaneTargets.cmake
  DESTINATION ${ORVANE_CMAKE_PACKAGE_DIR}
  COMPONENT development)

# A shared liborvane carries expat inside its own link; only a static one hands expat on to the
# consumer's link, so only then does the package look for it.
if(ORVANE_BUILD_SHARED)
  set(ORVANE_PACKAGE_NEEDS_EXPAT OFF)
else()
  set(ORVANE_PACKAGE_NEEDS_EXPAT ON)
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/orvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/orvaneConfig.cmake
  INSTALL_DESTINATION ${ORVANE_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvaneConfig.cmake ${PROJECT_BINARY_DIR}/orvaneConfigVersion.cmake
  DESTINATION ${ORVANE_CMAKE_PACKAGE_DIR}
  COMPONENT development)

# pkg-config: paths relative to the .pc file's own folder when the install folders are relative
# (the usual case), absolute when they were given absolute.
function(orvane_pkgconfig_path out_var install_dir)
  if(IS_ABSOLUTE "${install_dir}")
    set(${out_var} "${install_dir}" PARENT_SCOPE)
  else()
    set(${out_var} "\${prefix}/${install_dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${ORVANE_PKGCONFIG_DIR}")
  set(ORVANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH ORVANE_PC_UP "/prefix/${ORVANE_PKGCONFIG_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" ORVANE_PC_UP "${ORVANE_PC_UP}")
  set(ORVANE_PC_PREFIX "\${pcfiledir}/${ORVANE_PC_UP}")
endif()
orvane_pkgconfig_path(ORVANE_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
orvane_pkgconfig_path(ORVANE_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
if(ORVANE_BUILD_SHARED)
  set(ORVANE_PC_CFLAGS "")
  set(ORVANE_PC_REQUIRES_PRIVATE "")
  set(ORVANE_PC_LIBS_PRIVATE "")
else()
  set(ORVANE_PC_CFLAGS " -DORVANE_STATIC")
  set(ORVANE_PC_REQUIRES_PRIVATE "expat >= 2.2 zlib liblzma libzstd")
  # The archive is C++: a link driven by a C compiler needs the C++ runtime named. Take it from
  # what this compiler links implicitly, less what every C link has anyway.
  set(ORVANE_PC_LIBS_PRIVATE "")
  foreach(lib IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
    if(NOT lib MATCHES "^(c|gcc|gcc_s|gcc_eh)$" AND NOT lib MATCHES "^-")
      string(APPEND ORVANE_PC_LIBS_PRIVATE " -l${lib}")
    endif()
  endforeach()
  # libbz2 has no pkg-config file.
  string(APPEND ORVANE_PC_LIBS_PRIVATE " -lbz2")
  # Large documents are read on a second thread.
  if(CMAKE_THREAD_LIBS_INIT)
    string(APPEND ORVANE_PC_LIBS_PRIVATE " ${CMAKE_THREAD_LIBS_INIT}")
  endif()
  string(STRIP "${ORVANE_PC_LIBS_PRIVATE}" ORVANE_PC_LIBS_PRIVATE)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvane.pc.in ${PROJECT_BINARY_DIR}/orvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvane.pc
  DESTINATION ${ORVANE_PKGCONFIG_DIR}
  COMPONENT development)
