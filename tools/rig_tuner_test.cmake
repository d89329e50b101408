# WAV files play at their own rate: a 440 Hz file at 44.1, 48 or 96 kHz reads A on the tuner, at
# the device's 44.1 kHz and at the 48 kHz a host sets; files the rig cannot play are refused.
# Run with -DRIG=<dx610-rig> -DMAKE_WAV=<make_test_wav> -DDIR=<scratch folder>.
include(${CMAKE_CURRENT_LIST_DIR}/rig_test_support.cmake)
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
set(STATE ${DIR}/tuner.state)

function(make_wav name)
  execute_process(COMMAND ${MAKE_WAV} ${DIR}/${name}.wav ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not write ${name}.wav")
  endif()
endfunction()

# The last readings, once the tuner has settled.
set(settled "  1\\.[0-9] s  A +[-+][0-2] cents")
foreach(case "44100|44100|-" "48000|44100|The file's 48000 Hz are converted to the device's 44100 Hz"
    "96000|44100|The file's 96000 Hz are converted to the device's 44100 Hz" "48000|48000|-"
    "96000|48000|The file's 96000 Hz are converted to the device's 48000 Hz"
    "44100|48000|The file's 44100 Hz are converted to the device's 48000 Hz")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 file_rate)
  list(GET case 1 device_rate)
  list(GET case 2 told)
  make_wav(a440-${file_rate} sine 440 ${file_rate} 1)
  set(rate)
  if(device_rate EQUAL 48000)
    set(rate --rate 48000)
  endif()
  run_rig(0 ${rate} --tuner ${DIR}/a440-${file_rate}.wav --seconds 1.5)
  expect("${out}" "${settled}")
  if(NOT told STREQUAL "-")
    expect("${out}" "${told}")
  else()
    expect_not("${out}" "converted")
  endif()
  if(rate)
    expect("${out}" "The host sets the sample rate to 48000 Hz \\(IOCTL_ASIO_SET_SAMPLE_RATE\\); the device runs at 48000 Hz")
  endif()
endforeach()

foreach(case "rate0|libsndfile cannot read it" "channels1000|1000 channels; 1 to 32 can be played"
    "no-frames|it holds no whole frame of samples" "data-beyond|its data chunk reaches past the end of the file")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 fault)
  list(GET case 1 why)
  make_wav(${fault} ${fault})
  run_rig(2 --tuner ${DIR}/${fault}.wav)
  expect("${out}" "cannot play '.*${fault}.wav': ${why}")
endforeach()

# With --panel the file plays into the input while the applet's tuner page shows it, in pictures.
file(MAKE_DIRECTORY ${DIR}/pictures)
make_wav(panel-a440 sine 440 48000 2)
run_rig(0 --panel 1 --tuner ${DIR}/panel-a440.wav --panel-script "wait 1500" --panel-png ${DIR}/pictures)
expect("${out}" "shows page 1" "picture .*panel-01.png \\(wait 1500\\)")
expect_not("${out}" "its display, ten times a second")
foreach(n 00 01)
  if(NOT EXISTS ${DIR}/pictures/panel-${n}.png)
    message(FATAL_ERROR "no picture panel-${n}.png:\n${out}")
  endif()
endforeach()
