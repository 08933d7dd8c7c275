#!/usr/bin/env bash
# Installs what building and testing need, then builds. Safe to run again:
# nothing is installed or rebuilt that is already up to date.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/install.sh
install_packages g++ clang clang-format make cmake libboost-dev nlohmann-json3-dev libgtest-dev libbenchmark-dev nodejs npm chromium \
  fonts-dejavu-core libhamlib-utils iproute2 wsjtx xvfb xdotool imagemagick ${QX_EXTRA_PACKAGES:-}
install_npm

build=${QX_BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
