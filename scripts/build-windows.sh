#!/usr/bin/env bash
# Builds the Windows executable on Debian 12 with its mingw-w64 cross
# compiler: one static .exe of the GUI subsystem with the page embedded, the
# icon group and the manifest, from the same sources as the Linux build.
# Installs what is missing first; run it again at any time.
#
#   bash scripts/build-windows.sh      # -> build-win/qx-eme-logbook.exe
set -euo pipefail
cd "$(dirname "$0")/.."
winbuild=${QX_WIN_BUILD_DIR:-build-win}

. scripts/install.sh
install_packages g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 make cmake libboost-dev nlohmann-json3-dev \
  python3 nodejs npm
install_npm

[ -f "$winbuild/CMakeCache.txt" ] ||
  cmake -S . -B "$winbuild" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build "$winbuild" -j"$(nproc)"
echo "built $(cd "$winbuild" && pwd)/qx-eme-logbook.exe"
