#!/usr/bin/env bash
# Fuzzes with libFuzzer for a bounded time: the WSJT-X datagram decoder
# (default) or the journal's and archive's append and rewrite routes.
#   fuzz/run.sh [seconds] [wsjtx|journal]        default 600 wsjtx
# Needs clang++ and libFuzzer (Debian: clang, libclang-rt-14-dev). Work files
# go to build-fuzz/ (a corpus per target, kept between runs); crashes land
# there as crash-*.
set -euo pipefail
seconds=${1:-600}
target=${2:-wsjtx}
root=$(cd "$(dirname "$0")/.." && pwd)
out=${FUZZ_DIR:-$root/build-fuzz}
cxx=${CXX_FUZZ:-clang++}
platform=("$root/backend/platform/posix.cpp" "$root/backend/platform/tempname.cpp"
          "$root/backend/platform/synchook.cpp")
case "$target" in
  wsjtx)
    sources=("$root/backend/wsjtx/decoder.cpp" "${platform[@]}")
    seeds=-DWSJTX_FUZZ_SEEDS
    # -max_len covers a long Logged ADIF, bigger inputs add nothing.
    maxlen=4096 ;;
  journal)
    sources=("$root/backend/files/journal.cpp" "$root/backend/http/http.cpp" "$root/backend/platform/regular.cpp"
             "${platform[@]}")
    seeds=-DJOURNAL_FUZZ_SEEDS
    # Room for bodies nested far past the limit.
    maxlen=16384 ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
corpus="$out/corpus"
[ "$target" = wsjtx ] || corpus="$out/corpus-$target"
mkdir -p "$corpus"

common=(-std=c++20 -g -O1 -I"$root/backend" "${sources[@]}" -lpthread)
"$cxx" "${common[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "$root/fuzz/${target}_fuzz.cpp" -o "$out/${target}_fuzz"
"$cxx" "${common[@]}" "$seeds" "$root/fuzz/${target}_fuzz.cpp" -o "$out/${target}_seeds"
"$out/${target}_seeds" "$corpus"

cd "$out"
exec "$out/${target}_fuzz" -max_total_time="$seconds" -max_len="$maxlen" -print_final_stats=1 \
    -artifact_prefix="$out/" "$corpus"
