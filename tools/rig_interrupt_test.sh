#!/usr/bin/env bash
# SIGINT and SIGTERM end a real-time run through the machine's own shutdown: the driver saves its
# settings, the state file keeps the run's --set, and the output, a pipe here, came line by line
# (the reading of it waits for each line before the signal is sent).
# Usage: rig_interrupt_test.sh <dx610-rig> <scratch folder>
set -euo pipefail
rig="$1"
dir="$2"
rm -rf "$dir"
mkdir -p "$dir"

for signal in INT TERM; do
  state="$dir/$signal.state"
  coproc RUN { exec "$rig" --state "$state" --no-trace --seconds 3600 --set level.A=77 2>&1; }
  pid=$RUN_PID
  # Bash forgets the coprocess's descriptors once it ends: read from a copy.
  exec {from_rig}<&"${RUN[0]}"
  out=""
  sent=""
  # A line that does not come within a minute means the output is held back.
  while IFS= read -r -t 60 line <&"$from_rig"; do
    out+="$line"$'\n'
    if [[ -z "$sent" && "$line" == "Running the device for 3600.0 s"* ]]; then
      kill -"$signal" "$pid"
      sent=yes
    fi
  done
  exec {from_rig}<&-
  rc=0
  wait "$pid" || rc=$?
  if [[ -z "$sent" ]]; then
    kill -KILL "$pid" 2>/dev/null || true
    echo "SIG$signal: the run's lines did not come through the pipe as they were written:"$'\n'"$out"
    exit 1
  fi
  expected=$([[ $signal == INT ]] && echo 130 || echo 143)
  if [[ $rc -ne $expected || "$out" != *"Interrupted by SIG$signal: ending the run."* ||
        "$out" != *"The settings are saved in $state."* ]]; then
    echo "SIG$signal: exit status $rc, not $expected, or the run did not end cleanly:"$'\n'"$out"
    exit 1
  fi
  status=$("$rig" --fast --no-trace --seconds 0 --state "$state" --status)
  if [[ "$status" != *"A: level  77,"* ]]; then
    echo "SIG$signal: the level set before the interrupt was not kept:"$'\n'"$status"
    exit 1
  fi
done
