#!/usr/bin/env bash
# Builds the call fuzzer with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer over the library and its siblings) in a build
# directory of its own and runs it for a bounded time from the seed corpus.
# Fails on any report: a crash, a sanitizer finding, a leak or a broken promise.
#   MTHB_FUZZ_SECONDS  run time (default 90)
#   MTHB_FUZZ_BUILD    build directory (default build/fuzz)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${MTHB_FUZZ_BUILD:-$root/build/fuzz}"
seconds="${MTHB_FUZZ_SECONDS:-90}"

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMTHB_SANITIZE=ON -DMTHB_BUILD_EXAMPLES=OFF \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_calls

# New inputs go to a scratch directory; the seed corpus in the repository is read only.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
"$build/tests/fuzz/fuzz_calls" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/" "$work" "$root/tests/fuzz/corpus" 2>"$build/fuzz.log" || {
    tail -n 60 "$build/fuzz.log"
    echo "fuzz: FAILED (inputs that fail are in $build/)"
    exit 1
}
runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz.log")"
echo "fuzz: ${runs:-?} executions in ${seconds} s, no report"
