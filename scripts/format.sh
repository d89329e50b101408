#!/usr/bin/env bash
# Formats the project's C++ sources with .clang-format. Usage: scripts/format.sh [--check]; with
# --check nothing is changed and any file that is not formatted fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
mode=(-i)
[ "${1:-}" = "--check" ] && mode=(--dry-run --Werror)
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format "${mode[@]}"
