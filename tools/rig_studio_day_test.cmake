# The day in the studio from the rig: the day runs on a fresh state file and its summary tells that
# nothing was dropped; run again on the state the first day left, it boots with those settings.
include(${CMAKE_CURRENT_LIST_DIR}/rig_test_support.cmake)
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
set(STATE ${DIR}/studio.state)
foreach(day 1 2)
  execute_process(COMMAND ${RIG} --fast --studio-day --state ${STATE}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "day ${day} exited with ${rc}:\n${out}${err}")
  endif()
  expect("${out}" "Summary of the day:" "ASIO recorded input A: [0-9]+ frames, .* 0 dropped"
    "Windows audio played 44100 frames" "1 reset\\(s\\) asked" "the removal left nothing"
    "Dropped: 0 frames. Everything went as planned.")
  if(NOT EXISTS ${STATE})
    message(FATAL_ERROR "day ${day} left no state file")
  endif()
endforeach()
# The day runs alone.
execute_process(COMMAND ${RIG} --fast --studio-day --seconds 2 --state ${STATE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "--studio-day with --seconds exited with ${rc}:\n${out}${err}")
endif()
expect("${err}" "--studio-day runs a whole day of its own")
