#!/usr/bin/env bash
# Builds the simulated machine and runs the rig. Arguments go to dx610-rig (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
if [ -x build/default/tools/dx610-rig ]; then
  exec build/default/tools/dx610-rig "$@"
fi
# Until the rig exists, the platform's smoke tests stand in for it.
exec build/default/tests/platform_tests --gtest_brief=1
