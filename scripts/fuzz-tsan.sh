#!/usr/bin/env bash
# Builds the fuzz-tsan preset (the fuzz targets under ThreadSanitizer) and runs every fuzz target (or
# the ones named) for a fixed time in the machine's free schedule, where every thread runs at once and
# the input's seed no longer orders them; each from a scratch copy of its seed corpus. Fails when a
# target crashes or ThreadSanitizer reports a race; the input is kept in build/fuzz-tsan/crashes/.
# Usage: scripts/fuzz-tsan.sh [seconds-per-target [target...]]
set -euo pipefail
preset=fuzz-tsan
# shellcheck source=scripts/fuzz-setup.sh
source "$(dirname "$0")/fuzz-setup.sh"

export DX610_SCHEDULE=free
# libFuzzer's crash handler allocates while it dumps the input; reported as a signal-unsafe call, that
# report would wait for ever on the one the crash itself is making.
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0:suppressions=$PWD/scripts/tsan-suppressions.txt"
failed=()
for target in $(fuzz_targets); do
  corpus="$(scratch_corpus "$target")"
  log="$scratch/$target.log"
  echo "== $target: ${seconds} s, free schedule"
  # The sanitizer's report goes to the log before the run aborts; libFuzzer keeps the input.
  # A run that hangs all the same is ended well after its time and counts as failed.
  if timeout --signal=KILL $((seconds + 300)) build/fuzz-tsan/fuzz/"$target" -max_total_time="$seconds" \
      -timeout=120 -rss_limit_mb=8192 -print_final_stats=1 -artifact_prefix="$crashes/$target-" "$corpus" \
      >"$log" 2>&1 && ! grep -q "ThreadSanitizer:" "$log"; then
    awk -v target="$target" -F: '
      /^stat::number_of_executed_units:/ { units = $NF }
      /^stat::average_exec_per_sec:/ { rate = $NF }
      END { printf "%s: %d inputs, %d inputs/s, no race\n", target, units, rate }' "$log"
  else
    grep -A 60 -m 1 "ThreadSanitizer:\|dx610 fuzz:\|ERROR:" "$log" || tail -n 80 "$log"
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed under ThreadSanitizer: ${failed[*]} (inputs in $crashes)"
  exit 1
fi
