#!/usr/bin/env bash
# Builds everything and runs every test. Usage: scripts/test.sh [default|asan|tsan]; tsan runs the
# suite under ThreadSanitizer in the free schedule, where every thread runs at once.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
