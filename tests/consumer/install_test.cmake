# Drives the packaging tests: installs the build into a scratch prefix, then builds and runs the
# consumer against that prefix alone, once through find_package and once through pkg-config.
#
#   cmake -DSTEP=install|find_package|pkg_config -DBUILD_DIR=... -DPREFIX=... -DWORK_DIR=...
#         -DSOURCE_DIR=... -DLIBDIR=... -DCXX=... -DCXX_FLAGS="..." -DGENERATOR=... -DSTATIC=ON|OFF
#         [-DPKG_CONFIG=...] -P install_test.cmake
cmake_minimum_required(VERSION 3.25)

# Runs a command; on failure stops the test with the command and everything it printed.
function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${what} failed (${result}):\n  ${command}\n${out}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_consumer_output output)
  if(NOT output MATCHES "Orvane 1\\.0\ntitle: News\n")
    message(FATAL_ERROR "The consumer printed something unexpected:\n${output}")
  endif()
endfunction()

separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run_step("Installing the build" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
  foreach(file include/orvane/orvane.hpp ${LIBDIR}/cmake/orvane/orvaneConfig.cmake
          ${LIBDIR}/cmake/orvane/orvaneConfigVersion.cmake ${LIBDIR}/pkgconfig/orvane.pc)
    if(NOT EXISTS ${PREFIX}/${file})
      message(FATAL_ERROR "The installed tree lacks ${file}")
    endif()
  endforeach()

elseif(STEP STREQUAL "find_package")
  set(build ${WORK_DIR}/find_package)
  file(REMOVE_RECURSE ${build})
  list(JOIN cxx_flags " " flags)
  run_step("Configuring the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${PREFIX}
    "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
  # The package must come from the scratch prefix, not from an Orvane installed on the machine.
  file(STRINGS ${build}/CMakeCache.txt found_dir REGEX "^orvane_DIR:")
  string(REGEX REPLACE "^[^=]*=" "" found_dir "${found_dir}")
  file(REAL_PATH "${found_dir}" found_dir)
  file(REAL_PATH "${PREFIX}" real_prefix)
  string(FIND "${found_dir}" "${real_prefix}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "find_package(orvane) found ${found_dir}, outside ${real_prefix}")
  endif()
  run_step("Building the consumer" ${CMAKE_COMMAND} --build ${build})
  run_step("Running the consumer" ${build}/consumer)
  expect_consumer_output("${step_output}")

elseif(STEP STREQUAL "pkg_config")
  set(ENV{PKG_CONFIG_PATH} "${PREFIX}/${LIBDIR}/pkgconfig")
  run_step("Asking pkg-config for the version" ${PKG_CONFIG} --modversion orvane)
  if(NOT step_output MATCHES "^1\\.0\\.0\n")
    message(FATAL_ERROR "pkg-config gives version ${step_output}")
  endif()
  # The .pc file places the prefix relative to itself, so it must name the scratch prefix.
  run_step("Asking pkg-config for the prefix" ${PKG_CONFIG} --variable=prefix orvane)
  string(STRIP "${step_output}" pc_prefix)
  file(REAL_PATH "${pc_prefix}" pc_prefix)
  file(REAL_PATH "${PREFIX}" real_prefix)
  if(NOT pc_prefix STREQUAL real_prefix)
    message(FATAL_ERROR "orvane.pc places the prefix at ${pc_prefix}, not ${real_prefix}")
  endif()

  set(static_flag "")
  if(STATIC)
    set(static_flag --static)
  endif()
  run_step("Asking pkg-config for the flags" ${PKG_CONFIG} ${static_flag} --cflags --libs orvane)
  separate_arguments(pc_flags UNIX_COMMAND "${step_output}")
  file(MAKE_DIRECTORY ${WORK_DIR})
  set(program ${WORK_DIR}/consumer_pkg_config)
  run_step("Compiling the consumer" ${CXX} -std=c++20 -Wall -Wextra -Wpedantic -Werror ${cxx_flags}
    ${SOURCE_DIR}/main.cpp -o ${program} ${pc_flags} -Wl,-rpath,${PREFIX}/${LIBDIR})
  run_step("Running the consumer" ${program})
  expect_consumer_output("${step_output}")

else()
  message(FATAL_ERROR "Unknown STEP '${STEP}'")
endif()
