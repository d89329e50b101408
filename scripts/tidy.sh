#!/usr/bin/env bash
# The clang-tidy pass (.clang-tidy) over the project's sources, on the clang preset's compile
# commands. Fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset clang >/dev/null
# The generated FPGA image is compiled like any source; the rest needs only the compile commands.
cmake --build --preset clang --target dx610fpga
run-clang-tidy -p build/clang -quiet -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "$PWD/(usb-driver|wdm-driver|asio|control-panel|shared|sim|tools|platform)/"
