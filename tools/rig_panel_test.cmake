# Drives the rig as a person would: settings sent through the control panel's requests show in the
# panel's view, persist in the state file for the next run, and what the panel could not send is
# refused before the machine boots. Run with -DRIG=<dx610-rig> -DSTATE=<file>.
file(REMOVE ${STATE})

include(${CMAKE_CURRENT_LIST_DIR}/rig_test_support.cmake)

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

# A recall of the saved snapshot brings back what the level change took away; the next start
# recalls it again rather than the last mix, and the view waits for that start.
run_rig(0 --set level.A=50,recall=2,pan.A=right,startup=2,midi-only=on,input=analog)
expect("${out}"
  "alternate setting 2 \\(audio and MIDI\\)"
  "takes effect at the next start of the device"
  "A: level 200, pan 255 \\(right 100%\\),"
  "At start-up: +the device recalls snapshot 2"
  "Latency: +ASIO buffer of 512 samples"
  "USB bandwidth: +MIDI and audio in effect; MIDI only, audio disabled from the next start")

# The view before the surface script shows the start-up mix, the one after it the lamps.
set(surface "status inactive+slip; wait 500")
run_rig(0 --status)
string(FIND "${out}" "Playing the surface script" script_at)
string(SUBSTRING "${out}" 0 ${script_at} before_script)
expect("${before_script}"
  "alternate setting 0 \\(MIDI only\\)"
  "analog selected; clock source Internal"
  "A: level 200, pan 128 \\(centre\\),"
  "B: level 192, pan 0 \\(left 100%\\), +muted"
  "Tuner: +input A, A = 445 Hz")
expect("${out}" "Digital input: +Signal red \\(INACTIVE\\), Fmt green, Lock red \\(SLIP\\)")
expect("${out}" "USB bandwidth: +MIDI only, audio disabled, in effect and from the next start")

# Without audio the tuner hears nothing, and says so.
run_rig(0 --tuner sine:440 --seconds 0.2)
expect("${out}" "The device runs MIDI only since its start, without audio: the tuner hears nothing")
