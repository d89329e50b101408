# The machine's lifecycle in the rig: a sleep and a wake, the device pulled out and a new one plugged
# in, beside a second device; during an ASIO stream the sleep is refused and the stream ends with the
# device, and the summary tells what happened.
# Run with -DRIG=<dx610-rig> -DMAKE_WAV=<make_test_wav> -DDIR=<scratch folder>.
include(${CMAKE_CURRENT_LIST_DIR}/rig_test_support.cmake)
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
set(STATE ${DIR}/lifecycle.state)
execute_process(COMMAND ${MAKE_WAV} ${DIR}/tone.wav sine 441.7 44100 2 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not write tone.wav")
endif()

# Runs the rig for as long as the options make it.
function(run_lifecycle)
  execute_process(COMMAND ${RIG} --fast --no-trace --state ${STATE} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dx610-rig ${ARGN} exited with ${rc}:\n${out}${err}")
  endif()
  set(out "${out}${err}" PARENT_SCOPE)
endfunction()

# The device alone: it sleeps, wakes and is replaced, and both devices run through it. Without
# --seconds the run lasts past the last event.
run_lifecycle(--sleep-at 0.5 --unplug-at 2 --devices 2 --seconds 3)
expect("${out}" "A second DX-610 is plugged in on USB port 2 and started"
  "At 0\\.5 s the computer sleeps for 1 s; the device is powered down\\."
  "The computer wakes; the devices run again after [0-9]+ ms\\."
  "At 2\\.0 s the DX-610 on USB port 1 is pulled out\\."
  "A DX-610 is plugged in again and started after [0-9]+ ms\\."
  "Summary:\n  Machine: +two DX-610s, on USB ports 1 and 2\n +slept at 0\\.5 s and woke; the device ran again after [0-9]+ ms\n +pulled out at 2\\.0 s and plugged in again"
  "  Problems: +none")
run_lifecycle(--unplug-at 1.5)
expect("${out}" "Running the device for 2\\.5 s" "At 1\\.5 s the DX-610 on USB port 1 is pulled out")

# An ASIO host keeps the device in use: the driver refuses the sleep, the stream goes on; pulled out,
# the stream ends with the device and the rest of the file is told as not played.
run_lifecycle(--seconds 3 --asio-play ${DIR}/tone.wav --asio-record ${DIR}/back.wav --sleep-at 0.5 --unplug-at 1.5)
expect("${out}" "At 0\\.5 s the computer asks to sleep; the driver refuses, the device is in use\\."
  "  +1\\.0 s: [0-9]+ buffer switches"
  "ASIO host: the device was pulled out at 1\\.5 s; the host had 0 buffer switches after it"
  "  Machine: +one DX-610, on USB port 1\n +the sleep at 0\\.5 s was refused: the device was in use"
  "  Played: +.*tone\\.wav through the ASIO driver: [0-9]+ frames"
  "  Recorded: +.*back\\.wav from the ASIO driver: [0-9]+ frames"
  "  Latency: +ASIO input [0-9]+ frames \\([0-9.]+ ms\\), output [0-9]+ frames"
  "  Dropped: +[0-9]+ of the file's 88200 frames were not played: the stream ended with the device"
  "  Problems: +none")

# A Windows audio application's stream ends with the device too.
run_lifecycle(--wdm-play ${DIR}/tone.wav --unplug-at 1)
expect("${out}" "The stream of \"Wave2\" ended with the device, which was pulled out at 1\\.[0-9] s: error 55\\."
  "  Dropped: +[0-9]+ of the file's [0-9]+ frames were not played: the stream ended with the device")

# An event after the end of a file's stream did not come, and the summary says so.
run_lifecycle(--asio-play ${DIR}/tone.wav --unplug-at 100)
expect("${out}" "no removal: the run ended at [0-9.]+ s, before 100\\.0 s")
