#!/usr/bin/env bash
# Installs the build tools and libraries that are missing (Debian packages).
set -euo pipefail
need=()
for pkg in cmake ninja-build g++ clang clang-tidy clang-format pkg-config libgtest-dev libgmock-dev libbenchmark-dev libsamplerate0-dev \
           libsndfile1-dev libcli11-dev libfreetype-dev libpng-dev fonts-dejavu-core; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${need[@]}"
fi
