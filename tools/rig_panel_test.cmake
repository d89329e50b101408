# Drives the rig as a person would: settings sent through the control panel's requests show in the
# panel's view, persist in the state file for the next run, and what the panel could not send is
# refused before the machine boots. Run with -DRIG=<dx610-rig> -DSTATE=<file>.
file(REMOVE ${STATE})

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

run_rig(2 --set latency=300)
expect("${out}" "latency takes 256, 512, 1024 or 2048 samples, not '300'")
run_rig(2 --set level.E=10)
expect("${out}" "needs a channel A to D")

run_rig(0 --set input=digital,level.A=200,pan.B=left,mute.B=on --set latency=512,tuning=445,save=2)
expect("${out}"
  "IOCTL_PANEL_SET_MONITOR_LEVEL {0, 200}"
  "The device shows the changes after [0-9]+ ms of device time \\([1-9][0-9]* change notifications?\\)"
  "IOCTL_PANEL_SAVE_SNAPSHOT {1}"
  "Input: +digital selected; clock source Digital Input"
  "A: level 200, pan 128 \\(centre\\), +not muted"
  "B: level 192, pan 0 \\(left 100%\\), +muted"
  "Tuner: +input A, A = 445 Hz"
  "Latency: +ASIO buffer of 512 samples")

# A recall of the saved snapshot brings back what the level change took away.
run_rig(0 --set level.A=50,recall=2,midi-only=on)
expect("${out}"
  "alternate setting 2 \\(audio and MIDI\\)"
  "takes effect at the next start of the device"
  "A: level 200,"
  "Latency: +ASIO buffer of 512 samples"
  "USB bandwidth: +MIDI only, audio disabled from the next start")

set(surface "status inactive+slip; wait 500")
run_rig(0 --status)
expect("${out}"
  "alternate setting 0 \\(MIDI only\\)"
  "Digital input: +Signal red \\(INACTIVE\\), Fmt green, Lock red \\(SLIP\\)"
  "clock source Digital Input"
  "A: level 200,"
  "B: level 192, pan 0 \\(left 100%\\), +muted"
  "Tuner: +input A, A = 445 Hz")
