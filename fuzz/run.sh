#!/usr/bin/env bash
# Fuzzes the WSJT-X datagram decoder with libFuzzer for a bounded time.
#   fuzz/run.sh [seconds]        default 600
# Needs clang++ and libFuzzer (Debian: clang, libclang-rt-14-dev). Work files
# go to build-fuzz/ (corpus kept between runs); crashes land there as crash-*.
set -euo pipefail
seconds=${1:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
out=${FUZZ_DIR:-$root/build-fuzz}
cxx=${CXX_FUZZ:-clang++}
mkdir -p "$out/corpus"

common=(-std=c++20 -g -O1 -I"$root/backend" "$root/backend/wsjtx/decoder.cpp" "$root/backend/platform/posix.cpp"
        "$root/backend/platform/tempname.cpp" "$root/backend/platform/synchook.cpp")
"$cxx" "${common[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "$root/fuzz/wsjtx_fuzz.cpp" -o "$out/wsjtx_fuzz"
"$cxx" "${common[@]}" -DWSJTX_FUZZ_SEEDS "$root/fuzz/wsjtx_fuzz.cpp" -o "$out/wsjtx_seeds"
"$out/wsjtx_seeds" "$out/corpus"

cd "$out"
# One process; -max_len covers a long Logged ADIF, bigger inputs add nothing.
exec "$out/wsjtx_fuzz" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$out/" "$out/corpus"
