# Packaging tests: the installed tree works for a program outside the project, through
# find_package and through pkg-config, and the shared library exports the public API alone, the
# version symbols unmangled.
set(ORVANE_CONSUMER_DIR ${CMAKE_CURRENT_LIST_DIR}/consumer)
set(ORVANE_CONSUMER_WORK ${CMAKE_CURRENT_BINARY_DIR}/consumer)
if(ORVANE_BUILD_SHARED)
  set(ORVANE_CONSUMER_STATIC OFF)
else()
  set(ORVANE_CONSUMER_STATIC ON)
endif()
# The consumer is built with the build's flags: the same standard library (-stdlib=libc++), and
# the same sanitizer runtime when the library is instrumented.
list(JOIN ORVANE_SANITIZER_FLAGS " " ORVANE_CONSUMER_FLAGS)
string(STRIP "${CMAKE_CXX_FLAGS} ${ORVANE_CONSUMER_FLAGS}" ORVANE_CONSUMER_FLAGS)

function(orvane_add_consumer_test name step)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DSTEP=${step} -DBUILD_DIR=${PROJECT_BINARY_DIR}
            -DPREFIX=${ORVANE_CONSUMER_WORK}/prefix -DWORK_DIR=${ORVANE_CONSUMER_WORK}
            -DSOURCE_DIR=${ORVANE_CONSUMER_DIR} -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
            -DCXX=${CMAKE_CXX_COMPILER} "-DCXX_FLAGS=${ORVANE_CONSUMER_FLAGS}"
            -DGENERATOR=${CMAKE_GENERATOR} -DSTATIC=${ORVANE_CONSUMER_STATIC}
            -DPKG_CONFIG=${ORVANE_PKG_CONFIG} -P ${ORVANE_CONSUMER_DIR}/install_test.cmake)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS packaging ${ARGN})
endfunction()

orvane_add_consumer_test(packaging.install install FIXTURES_SETUP orvane_installed)
orvane_add_consumer_test(packaging.find_package find_package FIXTURES_REQUIRED orvane_installed)
find_program(ORVANE_PKG_CONFIG NAMES pkg-config pkgconf)
if(ORVANE_PKG_CONFIG)
  orvane_add_consumer_test(packaging.pkg_config pkg_config FIXTURES_REQUIRED orvane_installed)
else()
  message(WARNING "pkg-config not found: the pkg-config consumer test is left out")
endif()

# A static library has no dynamic symbol table to look at.
if(NOT CMAKE_NM)
  find_program(CMAKE_NM nm)
endif()
if(ORVANE_BUILD_SHARED AND CMAKE_NM)
  add_test(NAME packaging.version_symbols
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:orvane>
            -P ${ORVANE_CONSUMER_DIR}/check_exports.cmake)
  set_tests_properties(packaging.version_symbols PROPERTIES LABELS packaging)
  # The shared library exports the public headers' API and nothing else.
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME packaging.exports
      COMMAND Python3::Interpreter ${ORVANE_CONSUMER_DIR}/check_exports.py ${CMAKE_NM}
              $<TARGET_FILE:orvane> ${PROJECT_SOURCE_DIR}/include)
    set_tests_properties(packaging.exports PROPERTIES LABELS packaging)
  else()
    message(WARNING "Python 3 not found: the check of the exported symbols is left out")
  endif()
endif()

# The installed tool runs from the installed tree: it finds the library relative to itself.
if(TARGET orvane_tool)
  add_test(NAME packaging.installed_tool
    COMMAND ${ORVANE_CONSUMER_WORK}/prefix/${CMAKE_INSTALL_BINDIR}/orvane --version)
  set_tests_properties(packaging.installed_tool PROPERTIES LABELS packaging
    FIXTURES_REQUIRED orvane_installed PASS_REGULAR_EXPRESSION "^orvane 1\\.0 \\(Orvane-1\\)\n$")
endif()
