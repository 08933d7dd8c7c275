#!/usr/bin/env bash
# The Windows executable: cross-builds it with Debian's mingw-w64, checks what
# the .exe carries (GUI subsystem, icon group, manifest), starts it under
# Wine headless and runs the backend's service tests against it from Linux
# over 127.0.0.1, then the Windows-only tests (device names, LOCALAPPDATA,
# COM ports through Wine's device mapping).
#
#   bash scripts/test-windows.sh           # after scripts/setup.sh (it uses the Linux build too)
#   bash scripts/test-windows.sh --bench   # the same, then the figures of bench/wine_bench
#
# The executable binds the fixed port 47832: run this after ctest, never
# beside the Linux start-up tests.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${QX_BUILD_DIR:-build}
winbuild=${QX_WIN_BUILD_DIR:-build-win}
bench=0
[ "${1:-}" = --bench ] && bench=1
started=$(date +%s)
stage() { echo "== $1 (at $(($(date +%s) - started)) s)"; }

stage "Windows build"
bash scripts/build-windows.sh || exit 1
. scripts/install.sh
install_packages wine wine64 || exit 1
winbuild=$(cd "$winbuild" && pwd)
exe="$winbuild/qx-eme-logbook.exe"

logs=$(mktemp -d)
status=0
stage "the executable's headers and resources"
python3 scripts/check-windows-exe.py "$exe" | tee "$logs/exe"; ((status |= PIPESTATUS[0]))

stage "Linux-side test programs"
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
targets=(backend_tests wine_tests)
((bench)) && targets+=(wine_bench)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" || exit 1

# Wine: a prefix of our own, no Mono or Gecko installer prompts, no display.
export WINEPREFIX=${QX_WINEPREFIX:-$winbuild/wineprefix}
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  stage "creating the Wine prefix $WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wineserver -w
fi

# The program folder has a blank and a Danish letter in its name: paths go
# through the UTF-8 to UTF-16 conversions on the way in and out.
run="$winbuild/run/Qx prøve"
rm -rf "$winbuild/run"
mkdir -p "$run"
cp "$exe" "$run/"

# One wineserver for the whole run: the tests start the program afresh for
# every case, and each start then costs a process, not a Wine session.
# (Its exit report of open handles is of no interest here.)
wineserver -p >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null' EXIT
t0=$(date +%s%N)
wine cmd /c echo >/dev/null 2>&1
echo "Wine session up after $((($(date +%s%N) - t0) / 1000000)) ms"

export QX_EXTERNAL=127.0.0.1:47832
export QX_EXTERNAL_DIR="$run"
export QX_EXTERNAL_EXE="$run/qx-eme-logbook.exe"
export QX_FAKE_BROWSER="$winbuild/fake-browser.exe"
export QX_EXTERNAL_SERVED_DIR="$(winepath -w "$run" 2>/dev/null | tr -d '\r')"
export QX_EXTERNAL_LOCALAPPDATA="$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')" 2>/dev/null)"
echo "program folder as the executable sees it: $QX_EXTERNAL_SERVED_DIR"

# The service suites, minus the cases that reach into the test process
# itself (a second service in the same process, its thread count, the
# Linux system's own error texts) and cannot see another one. The radio and
# rotctld suites start hamlib's daemons on Linux; the executable reaches them
# over TCP on 127.0.0.1.
filter='FileRoutes.*:Journal.*:UdpService.*:RotorRoute.*:WsjtxPeer.*:RigDaemon.*:RotctldRoute.*'
filter+='-UdpService.IdlePollAndPollAheadOfTheHubWaitTheirTime:UdpService.ClientGoneMidPollEndsItsHandler'
filter+=':UdpService.PortHeldByAnotherProgram:UdpService.Ipv6LiteralFailsWithThePlatformsText'
# An address put on Linux's loopback interface is not among the interfaces
# that Wine reports to the executable.
filter+=':UdpService.AnAddressThisComputerTakesLaterIsStillItsOwn'
stage "service tests against the Windows executable"
"$build/backend_tests" --gtest_filter="$filter" 2>&1 | tee "$logs/service"; ((status |= PIPESTATUS[0]))
stage "Windows-only tests"
"$build/wine_tests" 2>&1 | tee "$logs/wine"; ((status |= PIPESTATUS[0]))

if ((bench)); then
  stage "benchmarks under Wine"
  QX_WIN_EXE="$exe" "$build/wine_bench"
  wineserver -k 2>/dev/null
fi

passed=$(sed -n 's/^exe: \([0-9]*\) passed.*/\1/p' "$logs/exe")
failed=$(sed -n 's/^exe: [0-9]* passed, \([0-9]*\) failed.*/\1/p' "$logs/exe")
for f in service wine; do
  passed=$((passed + $(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$logs/$f" | tail -1 | grep . || echo 0)))
  failed=$((failed + $(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below.*/\1/p' "$logs/$f" | tail -1 | grep . || echo 0)))
done
rm -rf "$logs"
[ "$status" = 0 ] || [ "$failed" != 0 ] || failed=1
echo "Wine run took $(($(date +%s) - started)) s"
echo "windows: $passed passed, $failed failed"
exit "$status"
