# What the rig's CTest scripts share: run the rig on ${STATE} and match its output.
cmake_minimum_required(VERSION 3.25)
# A surface script, whose ';' a list would split, goes in the variable surface.
function(run_rig expected_rc)
  if(DEFINED surface)
    execute_process(COMMAND ${RIG} --fast --no-trace --seconds 0 --state ${STATE} ${ARGN} --surface "${surface}"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  else()
    execute_process(COMMAND ${RIG} --fast --no-trace --seconds 0 --state ${STATE} ${ARGN}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  endif()
  if(NOT rc EQUAL expected_rc)
    message(FATAL_ERROR "dx610-rig ${ARGN} exited with ${rc}, not ${expected_rc}:\n${out}${err}")
  endif()
  set(out "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect out)
  foreach(pattern IN LISTS ARGN)
    if(NOT out MATCHES "${pattern}")
      message(FATAL_ERROR "no match for '${pattern}' in:\n${out}")
    endif()
  endforeach()
endfunction()

function(expect_not out)
  foreach(pattern IN LISTS ARGN)
    if(out MATCHES "${pattern}")
      message(FATAL_ERROR "'${pattern}' should not be in:\n${out}")
    endif()
  endforeach()
endfunction()
