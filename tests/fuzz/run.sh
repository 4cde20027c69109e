#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer over the library and its siblings) in a build
# directory of its own and runs each for a bounded time from its seed corpus:
# the call fuzzer for half of the time, the CSV reader's, the stored format's
# and the estimator loader's for the rest.
# Fails on any report of either: a crash, a sanitizer finding, a leak or a
# broken promise.
#   MTHB_FUZZ_SECONDS  total run time (default 90)
#   MTHB_FUZZ_BUILD    build directory (default build/fuzz)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${MTHB_FUZZ_BUILD:-$root/build/fuzz}"
seconds="${MTHB_FUZZ_SECONDS:-90}"

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMTHB_SANITIZE=ON -DMTHB_BUILD_EXAMPLES=OFF -DMTHB_BUILD_TOOLS=OFF \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_calls fuzz_csv fuzz_format fuzz_estimator

# New inputs go to scratch directories; the seed corpora in the repository are read only.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# fuzz NAME SECONDS CORPUS LOG: runs one fuzzer; its last line of output is
# "fuzz: N executions in S s, no report", or the tail of its log on a report.
fuzz() {
    local name="$1" time="$2" corpus="$3" log="$4"
    mkdir -p "$work/$name"
    "$build/tests/fuzz/$name" -max_total_time="$time" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/$name-" "$work/$name" "$corpus" 2>"$log" || {
        tail -n 60 "$log"
        echo "fuzz: $name FAILED (inputs that fail are in $build/$name-*)"
        return 1
    }
    local runs
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    echo "$name:"
    echo "fuzz: ${runs:-?} executions in ${time} s, no report"
}

# -max_total_time=0 would mean no limit: each fuzzer runs at least a second.
# Half of the time to the calls, a sixth each to the readers of CSV files, of
# stored models and of stored estimators.
share() { local t=$(($1)); echo $((t > 0 ? t : 1)); }
calls=$(share "seconds / 2")
csv=$(share "seconds / 6")
format=$(share "seconds / 6")
estimator=$(share "seconds - calls - csv - format")
failed=0
fuzz fuzz_calls "$calls" "$root/tests/fuzz/corpus" "$build/fuzz.log" || failed=1
fuzz fuzz_csv "$csv" "$root/tests/fuzz/corpus_csv" "$build/fuzz_csv.log" || failed=1
fuzz fuzz_format "$format" "$root/tests/fuzz/corpus_format" "$build/fuzz_format.log" || failed=1
fuzz fuzz_estimator "$estimator" "$root/tests/fuzz/corpus_estimator" "$build/fuzz_estimator.log" || failed=1
exit "$failed"
