#!/usr/bin/env bash
# scripts/rig.sh takes the user's paths from where the user stands, not from the repository's root.
# It runs here from a copy of the repository's layout whose set-up and build do nothing and whose
# rig is the one just built.
# Usage: rig_paths_test.sh <scripts/rig.sh> <dx610-rig> <make_test_wav> <scratch folder>
set -euo pipefail
script="$1"
rig="$2"
make_wav="$3"
dir="$4"
rm -rf "$dir"
mkdir -p "$dir/repo/scripts" "$dir/repo/build/default/tools" "$dir/bin" "$dir/user"
cp "$script" "$dir/repo/scripts/rig.sh"
printf '#!/bin/sh\nexit 0\n' >"$dir/repo/scripts/deps.sh"
printf '#!/bin/sh\nexit 0\n' >"$dir/bin/cmake"
chmod +x "$dir/repo/scripts/deps.sh" "$dir/bin/cmake"
ln -s "$rig" "$dir/repo/build/default/tools/dx610-rig"

cd "$dir/user"
"$make_wav" tone.wav sine 440 44100 1
rc=0
out=$(PATH="$dir/bin:$PATH" bash "$dir/repo/scripts/rig.sh" --fast --no-trace --seconds 1.5 --tuner tone.wav \
  --state my.state 2>&1) || rc=$?
if [[ $rc -ne 0 || ! -f "$dir/user/my.state" || -e "$dir/repo/my.state" || "$out" != *" A "*" cents"* ]]; then
  echo "the relative paths were not taken from the user's folder:"$'\n'"$out"
  exit 1
fi
