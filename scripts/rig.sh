#!/usr/bin/env bash
# Builds the simulated machine and runs the rig. Arguments go to dx610-rig (try --help); paths in them
# are taken from the folder the rig is started in.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
(
  cd "$root"
  scripts/deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default
) >&2
if [ -x "$root/build/default/tools/dx610-rig" ]; then
  exec "$root/build/default/tools/dx610-rig" "$@"
fi
# Until the rig exists, the platform's smoke tests stand in for it.
exec "$root/build/default/tests/platform_tests" --gtest_brief=1
