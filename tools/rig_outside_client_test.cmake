# The rig with the outside client: its ramp comes back in order for the seconds given, and MIDI
# goes both ways; the option refuses what it cannot take.
# Run with -DRIG=<dx610-rig> -DDIR=<scratch folder>.
include(${CMAKE_CURRENT_LIST_DIR}/rig_test_support.cmake)
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
set(STATE ${DIR}/outside.state)

run_rig(0 --outside-client 3)
expect("${out}" "Outside client: bound, [0-9]+ frames a block, running for 3.0 s of device time"
  "Outside client: [0-9]+ blocks, [1-9][0-9]+ frames came back in order, 0 out of order"
  "Outside client: MIDI in 30 of 30 events, MIDI out 30 events taken, 90 bytes at the jack")

run_rig(2 --outside-client 0)
expect("${out}" "--outside-client takes 0.1 to [0-9]+ seconds, not '0'")
run_rig(2 --outside-client 2 --asio-record ${DIR}/x.wav)
expect("${out}" "--outside-client runs on its own")
