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

packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 make cmake libboost-dev nlohmann-json3-dev
          python3 nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# A node from elsewhere (for example a newer one on PATH) is as good as Debian's.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
missing=($(printf '%s\n' "${missing[@]}" | grep -v '^$' || true))
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  as_root=(); [ "$(id -u)" = 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi

[ -f "$winbuild/CMakeCache.txt" ] ||
  cmake -S . -B "$winbuild" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build "$winbuild" -j"$(nproc)"
echo "built $(cd "$winbuild" && pwd)/qx-eme-logbook.exe"
