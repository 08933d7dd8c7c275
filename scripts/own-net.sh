#!/bin/sh
# Runs a command in a network namespace of its own where the system allows it,
# with only the loopback interface up: the start-up tests bind the product's
# fixed port, and on a shared machine another program (or another checkout's
# tests) may hold it. Where no namespace can be made, the command runs as is.
if command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 &&
  unshare -rn ip link set lo up 2>/dev/null; then
  exec unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
