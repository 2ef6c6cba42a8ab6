# Checks that the shared library exports the version symbols with C linkage, so that `nm -D`
# shows them by their plain names.
#
#   cmake -DNM=... -DLIBRARY=... -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  RESULT_VARIABLE result OUTPUT_VARIABLE symbols ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} -D ${LIBRARY} failed (${result}): ${errors}")
endif()
foreach(name OrvaneVersionNumber OrvaneVersionString)
  # "<address> <type> <name>": data symbols, under exactly this name.
  if(NOT symbols MATCHES "(^|\n)[0-9a-fA-F]+ [BDRGSV] ${name}(\n|$)")
    message(FATAL_ERROR "${LIBRARY} does not export ${name} unmangled; nm -D shows:\n${symbols}")
  endif()
endforeach()
