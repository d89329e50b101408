# dx610-rig --panel: the applet's sheet opened through rundll32's form on the asked page, a script
# played on it with a picture after every step, and what the options refuse.
include(${CMAKE_CURRENT_LIST_DIR}/rig_test_support.cmake)
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/pictures)
set(STATE ${DIR}/rig.state)

execute_process(COMMAND ${RIG} --fast --no-trace --seconds 0 --state ${STATE} --panel 2
  --panel-script "tab 0; wait 50; key ESC" --panel-png ${DIR}/pictures
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dx610-rig --panel exited with ${rc}:\n${out}${err}")
endif()
expect("${out}" "Control_RunDLL C:.Windows.System32.dx610cp.cpl,@0,2" "shows page 2" "tab 0" "key ESC: the sheet closed")
foreach(n 00 01 02)
  if(NOT EXISTS ${DIR}/pictures/panel-${n}.png)
    message(FATAL_ERROR "no picture panel-${n}.png:\n${out}")
  endif()
endforeach()
if(EXISTS ${DIR}/pictures/panel-03.png)
  message(FATAL_ERROR "a picture after the sheet closed:\n${out}")
endif()

run_rig(2 --panel-script "tab 0")
expect("${out}" "act on the sheet that --panel opens")
run_rig(2 --panel --panel-script "tab 7")
expect("${out}" "'tab 7' is no applet action")
run_rig(2 --panel --panel-png ${DIR}/missing)
expect("${out}" "--panel-png takes a folder")

# A fader moved on the surface (in MON mode) is the live mix the next start recalls: the main page of
# that start draws its level slider elsewhere than the page of a fresh state.
set(MOVED ${DIR}/moved.state)
execute_process(COMMAND ${RIG} --fast --no-trace --seconds 0 --state ${MOVED} --surface "press mon; fader 1 100"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
expect("${out}" "level 100")
foreach(run fresh moved)
  file(MAKE_DIRECTORY ${DIR}/${run})
  set(state ${DIR}/${run}.state)
  execute_process(COMMAND ${RIG} --fast --no-trace --seconds 0 --state ${state} --panel
    --panel-script "wait 100" --panel-png ${DIR}/${run}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${DIR}/${run}/panel-01.png)
    message(FATAL_ERROR "dx610-rig --panel on the ${run} state exited with ${rc}:\n${out}${err}")
  endif()
  file(SHA256 ${DIR}/${run}/panel-01.png ${run}_hash)
endforeach()
if(fresh_hash STREQUAL moved_hash)
  message(FATAL_ERROR "the main page after 'fader 1 100' looks as it does on a fresh state")
endif()
