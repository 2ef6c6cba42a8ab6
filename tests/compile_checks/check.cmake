# Compiles one snippet and checks the verdict the snippet's first line asks for:
#   // expect: compiles
#   // expect: error MATCHING REGEX
# A snippet that must fail passes only when the compiler rejects it with exactly one error and
# its diagnostics match the regex (the reason the library gives for the deleted member), so a
# snippet broken in some other way is caught too.
#
#   cmake -DCXX=... [-DCXX_FLAGS="..."] -DINCLUDE=... -DSNIPPET=... -P check.cmake

file(STRINGS ${SNIPPET} first LIMIT_COUNT 1)
if(first MATCHES "^// expect: compiles$")
  set(wanted compiles)
elseif(first MATCHES "^// expect: error matching (.+)$")
  set(wanted error)
  set(reason "${CMAKE_MATCH_1}")
else()
  message(FATAL_ERROR "${SNIPPET}: the first line must be '// expect: compiles' or "
                      "'// expect: error matching REGEX'")
endif()

# The build's own flags come first, so the snippet sees the same standard library.
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
execute_process(
  COMMAND ${CXX} ${cxx_flags} -std=c++20 -fsyntax-only -fno-diagnostics-color -I${INCLUDE}
          ${SNIPPET}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)

if(wanted STREQUAL "compiles")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${SNIPPET} should compile:\n${out}")
  endif()
  return()
endif()
if(status EQUAL 0)
  message(FATAL_ERROR "${SNIPPET} compiled; it must not")
endif()
string(REGEX MATCHALL "error:" errors "${out}")
list(LENGTH errors count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${SNIPPET} should fail with one error, not ${count}:\n${out}")
endif()
if(NOT out MATCHES "${reason}")
  message(FATAL_ERROR "${SNIPPET} failed, but not with '${reason}':\n${out}")
endif()
