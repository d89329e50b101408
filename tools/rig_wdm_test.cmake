# The rig as a Windows audio application: a file played into "Wave2" at a format comes out of the
# line output sample-exact; a recording from "Wave1" is written at the format; both at once through the
# loopback give the file back whole, shifted by the round trip the rig reports; --format refuses what
# the filters do not take.
# Run with -DRIG=<dx610-rig> -DMAKE_WAV=<make_test_wav> -DSHIFT_CHECK=<wav_shift_check> -DDIR=<scratch folder>.
include(${CMAKE_CURRENT_LIST_DIR}/rig_test_support.cmake)
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
set(STATE ${DIR}/wdm.state)

execute_process(COMMAND ${MAKE_WAV} ${DIR}/tone.wav sine 441.7 48000 1 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not write tone.wav")
endif()

foreach(format "16,2,48000" "24,1,44100" "32,2,44100")
  execute_process(COMMAND ${RIG} --fast --no-trace --state ${STATE} --wdm-play ${DIR}/tone.wav --format ${format}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dx610-rig exited with ${rc}:\n${out}${err}")
  endif()
  expect("${out}" "Playing .*tone.wav into \"Wave2\" at")
  if(NOT out MATCHES "The line output played ([0-9]+) of the file's ([0-9]+) frames sample-exact\\."
     OR NOT CMAKE_MATCH_1 EQUAL CMAKE_MATCH_2)
    message(FATAL_ERROR "at ${format} the line output did not play the file whole:\n${out}")
  endif()
endforeach()

execute_process(COMMAND ${RIG} --fast --no-trace --state ${STATE} --wdm-record ${DIR}/rec.wav --format 24,2,44100
    --seconds 1.5
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dx610-rig exited with ${rc}:\n${out}${err}")
endif()
expect("${out}" "  +1\\.[0-9] s: [0-9]+ frames recorded" "Recorded 66150 frames \\(1\\.5 s\\) into .*rec.wav")
if(NOT EXISTS ${DIR}/rec.wav)
  message(FATAL_ERROR "no recording written")
endif()

# Both pins at once: the recording holds every frame of the file after the round trip.
foreach(format "24,2,48000" "16,1,44100" "32,2,44100")
  execute_process(COMMAND ${RIG} --fast --no-trace --state ${STATE} --wdm-play ${DIR}/tone.wav
      --wdm-record ${DIR}/back.wav --format ${format}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dx610-rig exited with ${rc} at ${format}:\n${out}${err}")
  endif()
  expect("${out}" "Playing .*tone.wav into \"Wave2\" and recording \"Wave1\" into .*back.wav at"
    "  +1\\.[0-9] s: [0-9]+ frames written, [0-9]+ recorded")
  if(NOT out MATCHES "Round trip measured on the loopback: ([0-9]+) frames \\([0-9.]+ ms\\)")
    message(FATAL_ERROR "no round trip at ${format} in:\n${out}")
  endif()
  set(trip ${CMAKE_MATCH_1})
  if(NOT out MATCHES "The recording holds ([0-9]+) of the file's ([0-9]+) frames sample-exact after the round trip\\."
     OR NOT CMAKE_MATCH_1 EQUAL CMAKE_MATCH_2)
    message(FATAL_ERROR "at ${format} the recording does not hold the file whole:\n${out}")
  endif()
  # The summary tells the same figures.
  expect("${out}" "  Latency: +round trip ${trip} frames \\([0-9.]+ ms\\), measured on the loopback"
    "  Dropped: +nothing" "  Problems: +none")
  # The file written is the file shifted by that round trip (in 24 bits it is the file itself).
  if(format STREQUAL "24,2,48000")
    execute_process(COMMAND ${SHIFT_CHECK} ${DIR}/tone.wav ${DIR}/back.wav ${trip}
      RESULT_VARIABLE rc OUTPUT_VARIABLE check ERROR_VARIABLE check_err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "the recording is not the file shifted by ${trip} frames: ${check}${check_err}")
    endif()
  endif()
endforeach()
execute_process(COMMAND ${RIG} --fast --no-trace --state ${STATE} --wdm-play ${DIR}/tone.wav
    --wdm-record ${DIR}/tone.wav
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "--wdm-record would overwrite the file that --wdm-play plays")
  message(FATAL_ERROR "recording over the played file was not refused (${rc}):\n${out}${err}")
endif()

foreach(bad "20,2,48000" "16,3,48000" "16,2,96000" "16,2")
  execute_process(COMMAND ${RIG} --fast --no-trace --state ${STATE} --wdm-record ${DIR}/x.wav --format ${bad}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "--format takes BITS,CHANNELS,RATE")
    message(FATAL_ERROR "--format ${bad} was not refused (${rc}):\n${out}${err}")
  endif()
endforeach()
