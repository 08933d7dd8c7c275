#!/usr/bin/env bash
# Builds and starts the logbook. With a display and Edge, Chrome or Chromium it
# opens the application window; otherwise it serves without one and prints
# the address to open.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${QX_BUILD_DIR:-build}
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || ! command -v microsoft-edge google-chrome chromium >/dev/null 2>&1; then
  export LUNABOOK_NOBROWSER=1
  echo "No display or browser here: open http://127.0.0.1:47832/ in a browser. Ctrl+C ends the program."
fi
exec "$build/qx-eme-logbook"
