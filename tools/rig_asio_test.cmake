# The rig as an ASIO host: a file played and recorded back through the loopback comes back whole,
# shifted by the round trip the rig reports; the ASIO options refuse what they cannot take.
# Run with -DRIG=<dx610-rig> -DMAKE_WAV=<make_test_wav> -DSHIFT_CHECK=<wav_shift_check> -DDIR=<scratch folder>.
include(${CMAKE_CURRENT_LIST_DIR}/rig_test_support.cmake)
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
set(STATE ${DIR}/asio.state)

foreach(rate 44100 48000)
  execute_process(COMMAND ${MAKE_WAV} ${DIR}/tone-${rate}.wav sine 441.7 ${rate} 2 RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not write tone-${rate}.wav")
  endif()
endforeach()

foreach(case "256|44100" "2048|48000")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 frames)
  list(GET case 1 rate)
  execute_process(COMMAND ${RIG} --fast --no-trace --state ${STATE} --rate ${rate} --buffer ${frames}
      --asio-play ${DIR}/tone-${rate}.wav --asio-record ${DIR}/back-${frames}.wav
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dx610-rig exited with ${rc}:\n${out}${err}")
  endif()
  expect("${out}" "ASIO host: driver \"DX610 24-bit\" .*, ${frames} frames a buffer at ${rate} Hz"
    "  +1\\.0 s: [0-9]+ buffer switches, [0-9]+ frames played and recorded"
    "Latency the driver reports: input [0-9]+ frames \\([0-9.]+ ms\\), output [0-9]+ frames")
  if(NOT out MATCHES "Round trip measured on the loopback: ([0-9]+) frames")
    message(FATAL_ERROR "no round trip in:\n${out}")
  endif()
  set(trip ${CMAKE_MATCH_1})
  expect_not("${out}" "converted")
  # The summary tells the same figures.
  expect("${out}"
    "  Latency: +ASIO input [0-9]+ frames \\([0-9.]+ ms\\), output [0-9]+ frames \\([0-9.]+ ms\\), ${frames} frames a buffer\n +round trip ${trip} frames"
    "  Played: +.*tone-${rate}.wav through the ASIO driver: [0-9]+ frames" "  Recorded: +.*back-${frames}.wav"
    "  Problems: +none")
  execute_process(COMMAND ${SHIFT_CHECK} ${DIR}/tone-${rate}.wav ${DIR}/back-${frames}.wav ${trip}
    RESULT_VARIABLE rc OUTPUT_VARIABLE check ERROR_VARIABLE check_err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the recording is not the file shifted by ${trip} frames: ${check}${check_err}")
  endif()
endforeach()

# Values the options refuse, each named with what it takes.
run_rig(2 --buffer 300 --asio-record ${DIR}/x.wav)
expect("${out}" "--buffer takes 256, 512, 1024 or 2048 frames, not '300'")
run_rig(2 --buffer 256)
expect("${out}" "--buffer sets the ASIO buffer size for --asio-play or --asio-record")
run_rig(2 --asio-play ${DIR}/missing.wav)
expect("${out}" "--asio-play: cannot play '.*missing.wav': libsndfile cannot read it")
file(WRITE ${DIR}/notes.wav "not a sound at all\n")
run_rig(2 --asio-play ${DIR}/notes.wav)
expect("${out}" "--asio-play: cannot play '.*notes.wav': libsndfile cannot read it")
file(READ ${DIR}/notes.wav kept)
if(NOT kept STREQUAL "not a sound at all\n")
  message(FATAL_ERROR "the refused file was changed")
endif()
run_rig(2 --asio-record ${DIR}/no-such-folder/x.wav)
expect("${out}" "--asio-record takes the path of a file in an existing folder")
run_rig(2 --asio-play ${DIR}/tone-44100.wav --asio-record ${DIR}/tone-44100.wav)
expect("${out}" "--asio-record would overwrite the file that --asio-play plays")
