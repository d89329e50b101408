# The rig's options: --help is one screen grouped by task, and every wrong value or combination
# names the option and what it takes, and ends the rig with 2 before the machine boots.
# Run with -DRIG=<dx610-rig> -DDIR=<scratch folder>.
include(${CMAKE_CURRENT_LIST_DIR}/rig_test_support.cmake)
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
set(STATE ${DIR}/options.state)

execute_process(COMMAND ${RIG} --help RESULT_VARIABLE rc OUTPUT_VARIABLE help ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "--help exited with ${rc}:\n${help}${err}")
endif()
string(REGEX MATCHALL "\n" lines "${help}")
list(LENGTH lines count)
if(count GREATER 60)
  message(FATAL_ERROR "--help takes ${count} lines, more than a screen:\n${help}")
endif()
expect("${help}" "Running the machine:" "ASIO host:" "Windows audio and MIDI:" "Control panel and settings:"
  "Surface and tuner:" "Lifecycle:" "Outside client:" "Examples:" "--sleep-at SECONDS" "--devices 1\\|2")
execute_process(COMMAND ${RIG} --help-scripts RESULT_VARIABLE rc OUTPUT_VARIABLE scripts)
expect("${scripts}" "Panel settings \\(--set NAME=VALUE" "Surface script \\(--surface\\)" "Applet script")

# Each case: the arguments (';' between them, '|' for a ';' of its own) and what the rig must say.
set(cases
  "--seconds~-1|--seconds takes 0 to 86400 seconds, not '-1'"
  "--seconds~ten|--seconds takes 0 to 86400 seconds, not 'ten'"
  "--seconds|--seconds: 1 required SECONDS missing"
  "--rate~96000|--rate takes 44100 or 48000 Hz, not '96000'"
  "--seed~-3|--seed takes a whole number, not '-3'"
  "--buffer~128~--asio-record~${DIR}/x.wav|--buffer takes 256, 512, 1024 or 2048 frames, not '128'"
  "--format~20,2,48000~--wdm-record~${DIR}/x.wav|--format takes BITS,CHANNELS,RATE: 16, 24 or 32 bits"
  "--format~16,2,48000|--format sets the wave format of --wdm-play or --wdm-record"
  "--wdm-record~${DIR}/none/x.wav|--wdm-record takes the path of a file in an existing folder"
  "--wdm-play~${DIR}/missing.wav|--wdm-play: cannot play '.*missing.wav'"
  "--set~volume=3|--set: .*volume"
  "--tuner~sine:0|--tuner: sine:HZ takes a frequency above 0 and up to 20000 Hz, not 'sine:0'"
  "--tuner-input~C~--tuner~sine:440|--tuner-input takes A or B, not 'C'"
  "--tuning~440.5~--tuner~sine:440|--tuning takes 430 to 450 Hz in whole hertz, not '440.5'"
  "--sleep-at~soon|--sleep-at takes 0 to 86400 seconds into the run, not 'soon'"
  "--unplug-at~-1|--unplug-at takes 0 to 86400 seconds into the run, not '-1'"
  "--devices~3|--devices takes 1 or 2, not '3'"
  "--seconds~1~--unplug-at~2|--unplug-at 2 comes after the end of the run \\(--seconds 1\\)"
  "--sleep-at~1~--outside-client~2|--sleep-at and --unplug-at run with the device alone or with an ASIO or Windows audio stream"
  "--panel~9|--panel takes a start page 0 to 3, not '9'"
  "--outside-client~x|--outside-client takes 0.1 to 86400 seconds, not 'x'"
  "--loud|The following argument was not expected: --loud \\(try --help\\)"
)
foreach(case IN LISTS cases)
  string(FIND "${case}" "|" bar REVERSE)
  string(SUBSTRING "${case}" 0 ${bar} args)
  string(REPLACE "~" ";" args "${args}")
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${case}" ${after} -1 said)
  execute_process(COMMAND ${RIG} --fast --no-trace --state ${STATE} ${args}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 2)
    message(FATAL_ERROR "dx610-rig ${args} exited with ${rc}, not 2:\n${out}${err}")
  endif()
  expect("${err}" "^dx610-rig: .*${said}")
  expect_not("${out}" "Booting")
endforeach()
if(EXISTS ${STATE})
  message(FATAL_ERROR "a refused invocation wrote ${STATE}")
endif()
