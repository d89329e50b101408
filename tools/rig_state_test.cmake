# The state file as a user meets it: a file the rig cannot read is refused, named with its line and
# left as it is; --reset-state starts afresh and keeps the old file; a state that cannot be written
# is reported; a link is written through. Also the checks of every number and surface action, the
# tuner's settings and the driver's trace. Run with -DRIG=<dx610-rig> -DDIR=<scratch folder>.
include(${CMAKE_CURRENT_LIST_DIR}/rig_test_support.cmake)
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})

set(STATE ${DIR}/good.state)
run_rig(0 --set latency=512)
expect("${out}" "The settings are saved in .*good.state")
file(READ ${STATE} good)
string(FIND "${good}" "\"AsioBufferSize\"=dword:00000200\n" at)
if(at LESS 0)
  message(FATAL_ERROR "no buffer size in:\n${good}")
endif()

# Each fault in a file of its own, made from the good one.
string(SUBSTRING "${good}" 0 ${at} before_value)
string(LENGTH "${good}" length)
math(EXPR half "${length} / 2")
string(SUBSTRING "${good}" 0 ${half} first_half)
string(REGEX REPLACE "\n$" "\n[" first_half "${first_half}")
string(RANDOM LENGTH 600 ALPHABET "abcXYZ019[]\"=:%#; \n\t" RANDOM_SEED 610 noise)
string(REPLACE "dword:00000200" "dword:0000zzzz" bad_value "${good}")
set(faults "half|line [0-9]+ is cut short" "mid-line|line [0-9]+ is cut short"
  "noise|line [0-9]+ is not a key, value or comment" "empty|it is empty"
  "bad-value|line [0-9]+ is not a key, value or comment")
set(half_text "${first_half}")
set(mid-line_text "${before_value}\"AsioBufferSize\"=dword:000")
set(noise_text "${noise}")
set(empty_text "")
set(bad-value_text "${bad_value}")
foreach(fault IN LISTS faults)
  string(REPLACE "|" ";" fault "${fault}")
  list(GET fault 0 name)
  list(GET fault 1 why)
  set(STATE ${DIR}/${name}.state)
  file(WRITE ${STATE} "${${name}_text}")
  file(SHA256 ${STATE} sum_before)
  run_rig(2 --set latency=256)
  expect("${out}" "cannot read the state file .*${name}.state: ${why}. It is left as it is; --reset-state")
  expect_not("${out}" "Booting")
  file(SHA256 ${STATE} sum_after)
  if(NOT sum_after STREQUAL sum_before OR EXISTS ${STATE}.new)
    message(FATAL_ERROR "${name}: the refused state file was changed or a .new file was left")
  endif()
endforeach()

# Starting afresh on purpose keeps the old file beside, under a name not yet taken.
set(STATE ${DIR}/bad-value.state)
file(WRITE ${STATE}.old "taken")
file(SHA256 ${STATE} sum_bad)
run_rig(0 --reset-state --set latency=2048)
expect("${out}" "Starting with fresh settings; the old state file is kept as .*bad-value.state.old.2")
file(SHA256 ${STATE}.old.2 sum_kept)
file(READ ${STATE}.old taken)
if(NOT sum_kept STREQUAL sum_bad OR NOT taken STREQUAL "taken")
  message(FATAL_ERROR "the old state file was not kept as it was")
endif()
run_rig(0 --status)
expect("${out}" "Latency: +ASIO buffer of 2048 samples")

# A state that cannot be kept: refused before the boot when the rig can tell, else the failed save
# is reported; either way the exit status says so and no file is left behind.
file(MAKE_DIRECTORY ${DIR}/folder.state)
foreach(case "${DIR}/folder.state|2|the state file .*folder.state is a folder"
    "${DIR}/missing/x.state|2|cannot keep the state in .*missing/x.state: .*missing does not exist"
    "${DIR}/good.state/x.state|2|cannot keep the state in .*good.state/x.state: .*good.state is not a folder"
    "/proc/dx610-rig-test.state|1|the settings could not be saved in /proc/dx610-rig-test.state: ")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 STATE)
  list(GET case 1 rc)
  list(GET case 2 why)
  run_rig(${rc} --set latency=256)
  expect("${out}" "${why}")
  if(EXISTS ${STATE}.new OR EXISTS ${STATE}/x.state)
    message(FATAL_ERROR "a stray file was left beside ${STATE}")
  endif()
endforeach()
file(GLOB stray ${DIR}/folder.state/*)
if(stray)
  message(FATAL_ERROR "files were left in the folder given as the state: ${stray}")
endif()

# A linked state file is written through the link.
file(CREATE_LINK good.state ${DIR}/link.state SYMBOLIC)
set(STATE ${DIR}/link.state)
run_rig(0 --set latency=1024)
if(NOT IS_SYMLINK ${STATE})
  message(FATAL_ERROR "the link was replaced by a plain file")
endif()
file(READ ${DIR}/good.state linked)
if(NOT linked MATCHES "\"AsioBufferSize\"=dword:00000400\n")
  message(FATAL_ERROR "the linked file did not get the new setting:\n${linked}")
endif()

# Every number is finite and in range, and the message gives the range; nothing boots.
set(STATE ${DIR}/good.state)
foreach(case "--seconds|inf|--seconds takes 0 to 86400 seconds, not 'inf'"
    "--seconds|1e300|--seconds takes 0 to 86400 seconds" "--seconds|nan|--seconds takes 0 to 86400 seconds"
    "--seconds|-1|--seconds takes 0 to 86400 seconds"
    "--tuner|sine:nan|sine:HZ takes a frequency above 0 and up to 20000 Hz, not 'sine:nan'"
    "--tuner|square:inf|square:HZ takes a frequency above 0 and up to 20000 Hz"
    "--tuner|sine:0|sine:HZ takes a frequency above 0"
    "--rate|96000|--rate takes 44100 or 48000 Hz, not '96000'"
    "--tuning|445.5|--tuning takes 430 to 450 Hz in whole hertz, not '445.5'"
    "--tuning|nan|--tuning takes 430 to 450 Hz")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 option)
  list(GET case 1 value)
  list(GET case 2 why)
  run_rig(2 ${option} ${value} --tuner sine:440)
  expect("${out}" "${why}")
  expect_not("${out}" "Booting")
endforeach()

# Encoder turns are what one report can carry, and the messages name the range of each action.
foreach(case "turn pan +64|steps -64 to \\+63" "turn data -65|steps -64 to \\+63" "fader 5 10|position 0 to 255"
    "wait 70000|wait takes 0 to 60000 ms" "press nothing|press takes one button" "spin pan 1|the actions are")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 surface)
  list(GET case 1 why)
  run_rig(2)
  expect("${out}" "cannot read the surface action '[^']+': .*${why}")
endforeach()
set(surface "turn pan +63; turn pan -64")
run_rig(0)
expect("${out}" "PAN turned \\+63" "PAN turned -64")
unset(surface)

# The tuner's options apply with --tuner alone, and the rig says what the driver keeps.
run_rig(2 --tuning 445)
expect("${out}" "--tuner-input and --tuning set the tuner page's choice for --tuner; without it, --set")
run_rig(0 --tuner sine:440 --tuning 445 --seconds 0.1)
expect("${out}" "The tuner page sets A = 445 Hz; the driver keeps it for the next runs with this --state"
  "The driver's own input is kept from its settings")
run_rig(0 --status)
expect("${out}" "Tuner: +input A, A = 445 Hz")

# The trace heading only over a trace; --trace switches the driver's trace on for the run alone.
execute_process(COMMAND ${RIG} --fast --seconds 0 --state ${STATE} --surface "press play"
  OUTPUT_VARIABLE out ERROR_VARIABLE err)
expect_not("${out}" "Driver trace:")
execute_process(COMMAND ${RIG} --fast --seconds 0 --state ${STATE} --trace --surface "press play"
  OUTPUT_VARIABLE out ERROR_VARIABLE err)
expect("${out}" "The driver's diagnostic trace is on for this run" "Driver trace:\n  DX-610 : PLAY down")
file(READ ${STATE} saved)
expect_not("${saved}" "DX830Diag")

# The surface in words: the gains with the driver's level and pan, the digital status without a wait.
set(surface "press mon; press sel1; turn pan -2; status slip")
run_rig(0)
expect("${out}" "monitor channel 1: left 0x[0-9A-F]+, right 0x[0-9A-F]+ \\(level 192, pan 108 \\(left 15%\\)\\)"
  "status slip\n    Digital input: +Signal green, Fmt green, Lock red \\(SLIP\\)")

# A surface script runs on the shipped driver too: the loader's own account of the modules it loads.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=files ${RIG} --fast --no-trace --seconds 0 --state ${STATE}
  --surface "press play" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE loaded)
expect("${out}" "MIDI: control change 22 = 127 \\(PLAY down\\)")
expect("${loaded}" "file=[^ ;]*/DX610\\.so")
expect_not("${loaded}" "DX610Test")
