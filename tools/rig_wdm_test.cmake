# The rig as a Windows audio application: a file played into "Wave2" at a format comes out of the
# line output sample-exact; a recording from "Wave1" is written at the format; --format refuses what
# the filters do not take.
# Run with -DRIG=<dx610-rig> -DMAKE_WAV=<make_test_wav> -DDIR=<scratch folder>.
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

foreach(bad "20,2,48000" "16,3,48000" "16,2,96000" "16,2")
  execute_process(COMMAND ${RIG} --fast --no-trace --state ${STATE} --wdm-record ${DIR}/x.wav --format ${bad}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "--format takes BITS,CHANNELS,RATE")
    message(FATAL_ERROR "--format ${bad} was not refused (${rc}):\n${out}${err}")
  endif()
endforeach()
