#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target (or the ones named) for a fixed time, each from a
# scratch copy of its seed corpus (fuzz/corpus/<target>/ is never grown here). Before that, each
# target runs its seeds once with DX610_FUZZ_CHECK_RESET, so that a target which keeps its machine
# shows that every seed runs on the reset machine as on a fresh one. Fails when any target crashes;
# the input that crashed it is kept in build/fuzz/crashes/, and each target's inputs per second are
# reported. Usage: scripts/fuzz.sh [seconds-per-target [target...]]
set -euo pipefail
preset=fuzz
# shellcheck source=scripts/fuzz-setup.sh
source "$(dirname "$0")/fuzz-setup.sh"

# Leaks that matter here are the driver's pool, which the harness checks at every shutdown; the
# sanitizer's leak checker would also count the C library's records of threads and modules that each
# machine makes and drops.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
failed=()
for target in $(fuzz_targets); do
  if [ -d "fuzz/corpus/$target" ]; then
    if ! DX610_FUZZ_CHECK_RESET=1 build/fuzz/fuzz/"$target" -detect_leaks=0 fuzz/corpus/"$target"/* \
        >"$scratch/$target-reset.log" 2>&1; then
      tail -n 40 "$scratch/$target-reset.log"
      failed+=("$target (reset check)")
      continue
    fi
  fi
  corpus="$(scratch_corpus "$target")"
  log="$scratch/$target.log"
  echo "== $target: ${seconds} s"
  if build/fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -detect_leaks=0 -print_final_stats=1 \
      -artifact_prefix="$crashes/$target-" "$corpus" >"$log" 2>&1; then
    awk -v target="$target" -F: '
      /^stat::number_of_executed_units:/ { units = $NF }
      /^stat::average_exec_per_sec:/ { rate = $NF }
      /^stat::peak_rss_mb:/ { rss = $NF }
      END { printf "%s: %d inputs, %d inputs/s, peak RSS %d MB\n", target, units, rate, rss }' "$log"
  else
    tail -n 80 "$log"
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that crashed: ${failed[*]} (inputs in $crashes)"
  exit 1
fi
