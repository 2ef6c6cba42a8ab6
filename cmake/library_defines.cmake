# orvane_library_defines(<out-var> <function>...): sets <out-var> to TRUE when the library's
# sources define every named function, FALSE otherwise. Programs that call into the whole public
# interface (examples, the packaging consumers) use it to be compiled but not yet linked while
# parts of the library are still being written; once every part is in, it is always TRUE.
function(orvane_library_defines out_var)
  foreach(function IN LISTS ARGN)
    set(found FALSE)
    foreach(source IN LISTS ORVANE_SOURCES)
      # A definition starts at the beginning of a line (namespaces are not indented); calls don't.
      file(STRINGS ${source} lines REGEX "^[A-Za-z].*[ :]${function}\\(")
      if(lines)
        set(found TRUE)
        break()
      endif()
    endforeach()
    if(NOT found)
      set(${out_var} FALSE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out_var} TRUE PARENT_SCOPE)
endfunction()
