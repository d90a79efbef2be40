# Builds the launcher in a tree of its own with other settings and lays it
# out as a folder, for the tests that run a variant beside the tree's own
# launcher (another Tcl line required, the other console setting, the
# system's Tcl/Tk):
#
#   cmake -P lay_out_variant.cmake -- SOURCE TREE FOLDER [-DNAME=VALUE ...]
#
# The tree is a Release build without tests; FOLDER is made anew, so that
# nothing an earlier layout left behind passes for it. What a failing step
# printed is shown, and the script fails.
set(words "")
set(seen_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(seen_separator)
    list(APPEND words "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(seen_separator TRUE)
  endif()
endforeach()
list(LENGTH words count)
if(count LESS 3)
  message(FATAL_ERROR "usage: cmake -P lay_out_variant.cmake -- SOURCE TREE FOLDER [-DNAME=VALUE ...]")
endif()
list(POP_FRONT words source tree folder)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} of ${tree} failed (${status}):\n${output}")
  endif()
endfunction()

run(configuration "${CMAKE_COMMAND}" -S "${source}" -B "${tree}"
    -DLAUNCHER_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release ${words})
run(build "${CMAKE_COMMAND}" --build "${tree}")
file(REMOVE_RECURSE "${folder}")
run(installation "${CMAKE_COMMAND}" --install "${tree}" --prefix "${folder}")
