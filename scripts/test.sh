#!/usr/bin/env bash
# Installs, builds and runs every test: the backend's (GoogleTest via CTest),
# the page's unit tests (node), its end-to-end tests (headless Chromium) and
# the Windows executable's tests under Wine (QX_SKIP_WINDOWS=1 leaves those out).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
build=${QX_BUILD_DIR:-build}
logs=$(mktemp -d)
status=0
# Each suite's time, printed as it ends and again in the summary.
times=() t0=$SECONDS
took() { times+=("$1 $((SECONDS - t0)) s"); echo "-- $1 took $((SECONDS - t0)) s"; t0=$SECONDS; }

echo "== backend tests"
# CI tries a failed test once more (these machines are shared and noisy); what
# passed only then is named at the end.
retry=()
[ -n "${CI:-}" ] && retry=(--repeat until-pass:2)
(cd "$build" && ctest --output-on-failure -j2 "${retry[@]}") 2>&1 | tee "$logs/ctest"; ((status |= PIPESTATUS[0]))
took "backend tests"

# Every C++ file follows .clang-format; the check needs clang-format itself.
if command -v clang-format >/dev/null; then
  echo "== C++ format (clang-format)"
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror; ((status |= $?))
  took "C++ format"
fi

# The locking rules written in the code (GUARDED_BY, REQUIRES) are checked by
# clang alone: a second build of the library and the tests, compiled only.
if command -v clang++ >/dev/null; then
  echo "== locking rules (clang -Wthread-safety)"
  tsa="${build}-tsa"
  { [ -f "$tsa/CMakeCache.txt" ] ||
      CC=clang CXX=clang++ cmake -S . -B "$tsa" -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror=thread-safety"; } &&
    cmake --build "$tsa" -j"$(nproc)" --target backend_tests; ((status |= $?))
  took "locking rules"
fi

echo "== page import circles"
node scripts/check-imports.mjs; ((status |= $?))
took "import check"

# ESLint's recommended rules on every JavaScript file: page, tests,
# benchmarks, scripts (eslint.config.mjs).
echo "== lint"
npx eslint .; ((status |= $?))
took "lint"

# The page's sources keep the agreed format (.prettierrc.json); write it with
# npx prettier --write page/src.
echo "== page format (prettier)"
npx prettier --check page/src; ((status |= $?))
took "page format"

echo "== page unit tests"
node --test page/test/unit/ 2>&1 | tee "$logs/unit"; ((status |= PIPESTATUS[0]))
took "page unit tests"

echo "== page end-to-end tests"
QX_TESTSERVER="$PWD/$build/qx-testserver" npx playwright test -c page/test/e2e/playwright.config.mjs \
  --grep-invert 'WSJT-X itself' 2>&1 | tee "$logs/e2e"; ((status |= PIPESTATUS[0]))
took "page end-to-end tests"

# WSJT-X itself under Xvfb (page/test/e2e/wsjtx-real.mjs): one program for
# the whole suite, its cases in order.
echo "== WSJT-X itself (end-to-end)"
QX_TESTSERVER="$PWD/$build/qx-testserver" npx playwright test -c page/test/e2e/playwright.config.mjs \
  --workers=1 wsjtx-real 2>&1 | tee "$logs/real"; ((status |= PIPESTATUS[0]))
took "WSJT-X itself"

# Last: the Windows executable binds the product's port, which the start-up
# tests of ctest use too.
: >"$logs/win"
if [ "${QX_SKIP_WINDOWS:-}" != 1 ]; then
  echo "== Windows executable under Wine"
  bash scripts/test-windows.sh 2>&1 | tee "$logs/win"; ((status |= PIPESTATUS[0]))
  took "Windows executable"
fi

passed=0 failed=0
read -r t f < <(sed -n 's/.* tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2 \1/p' "$logs/ctest" | tail -1)
passed=$((passed + ${t:-0} - ${f:-0})); failed=$((failed + ${f:-0}))
passed=$((passed + $(sed -n 's/^ℹ pass \([0-9]*\)/\1/p;s/^# pass \([0-9]*\)/\1/p' "$logs/unit" | tail -1)))
failed=$((failed + $(sed -n 's/^ℹ fail \([0-9]*\)/\1/p;s/^# fail \([0-9]*\)/\1/p' "$logs/unit" | tail -1)))
passed=$((passed + $(sed -n 's/^ *\([0-9]*\) passed.*/\1/p' "$logs/e2e" | tail -1 | grep . || echo 0)))
passed=$((passed + $(sed -n 's/^ *\([0-9]*\) flaky$/\1/p' "$logs/e2e" | tail -1 | grep . || echo 0)))
failed=$((failed + $(sed -n 's/^ *\([0-9]*\) failed.*/\1/p' "$logs/e2e" | tail -1 | grep . || echo 0)))
passed=$((passed + $(sed -n 's/^ *\([0-9]*\) passed.*/\1/p' "$logs/real" | tail -1 | grep . || echo 0)))
passed=$((passed + $(sed -n 's/^ *\([0-9]*\) flaky$/\1/p' "$logs/real" | tail -1 | grep . || echo 0)))
failed=$((failed + $(sed -n 's/^ *\([0-9]*\) failed.*/\1/p' "$logs/real" | tail -1 | grep . || echo 0)))
passed=$((passed + $(sed -n 's/^windows: \([0-9]*\) passed.*/\1/p' "$logs/win" | tail -1 | grep . || echo 0)))
failed=$((failed + $(sed -n 's/^windows: [0-9]* passed, \([0-9]*\) failed.*/\1/p' "$logs/win" | tail -1 | grep . || echo 0)))
# The names of what failed, last, where a cut log still shows them; and of
# what passed only when tried again (in CI a failed test gets a second run).
{
  sed -n '/The following tests FAILED:/,/^$/{/^[[:space:]]*[0-9]/p}' "$logs/ctest" | sed 's/^ */failed: /'
  grep -E '^not ok ' "$logs/unit" | sed 's/^/failed: /'
  awk 'FNR == 1 { kind = "" }
    /^ +[0-9]+ [a-z]/ { kind = ""; if ($2 == "failed" || $2 == "flaky") kind = $2; next }
    kind && NF { sub(/^ +/, ""); sub(/ (─)+$/, ""); print kind ": " $0 }' "$logs/e2e" "$logs/real"
  awk '/Test +#[0-9]+: / { n = $0; sub(/.*Test +#[0-9]+: /, "", n); sub(/ .*/, "", n)
    if (/\*\*\*/) bad[n] = 1; else if (/ Passed/) ok[n] = 1 }
    END { for (n in bad) if (n in ok) print "flaky: " n }' "$logs/ctest"
  sed -n 's/^\[  FAILED  \] \([A-Za-z][A-Za-z0-9_./]*\).*/failed: \1/p' "$logs/win" | sort -u
}
rm -rf "$logs"
[ "$status" = 0 ] || [ "$failed" != 0 ] || failed=1
printf 'time: %s\n' "${times[@]}"
echo "all suites: $passed passed, $failed failed"
exit "$status"
