# Installs the build into PREFIX and checks what lands there: the programs
# in bin/ (korvane-mesh when MESH is true), the documents in
# share/doc/korvane/, and an installed korvane-cli that finds the installed
# korvane-core beside it.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

set(expected bin/korvane-core bin/korvane-si bin/korvane-cli
  share/doc/korvane/README.md share/doc/korvane/NATIVE-CORE.md share/doc/korvane/PERFORMANCE.md)
if(MESH)
  list(APPEND expected bin/korvane-mesh)
endif()
foreach(f ${expected})
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

execute_process(COMMAND ${PREFIX}/bin/korvane-cli ping
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "{\"pong\":true}\n")
  message(FATAL_ERROR "installed korvane-cli ping: status ${rc}, output '${out}', errors '${err}'")
endif()
file(REMOVE_RECURSE ${PREFIX})
