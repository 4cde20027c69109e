#!/usr/bin/env bash
# Peak memory of `mthb-classify predict` against the number of rows: the same
# model applied to 10^5 and to 10^7 rows of 30 features (CSV as pandas writes
# it, made by mthb-mpi-make-data --csv), the peak resident set of each run as
# the operating system accounts it (GNU time's maximum resident set size),
# medians of ROUNDS (3) interleaved rounds. Predict streams its rows, so the
# two peaks should stay within 2x of each other. train, which still holds
# its rows in memory, is shown beside it for 10^5 and 10^6 rows.
#
#   bench/streamingRss.sh BUILD_DIR [THREADS]
#
# The files (about 3 GB) go to a temporary folder, removed at the end.
set -euo pipefail
if [ $# -lt 1 ]; then
    sed -n '2,13p' "$0" >&2
    exit 2
fi
build=$1
threads=${2:-$(nproc)}
classify=$build/tools/mthb-classify/mthb-classify
make=$build/tools/mthb-train-mpi/mthb-mpi-make-data
rounds=${ROUNDS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

peak() { # command...: the peak resident set of one run, in KB
    /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>&1
    cat "$work/peak"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for rows in 100000 1000000 10000000; do
    "$make" "$rows" 30 3 1 "$work/$rows.csv" --csv
done
"$classify" train "$work/100000.csv" -o "$work/model" --threads "$threads" >/dev/null

echo "$(nproc) processors, $threads threads; peak resident set, median of $rounds rounds"
printf '%-8s %12s %14s\n' command rows 'peak (MB)'
for rows in 100000 10000000; do :; done
declare -A predictPeaks trainPeaks
for round in $(seq "$rounds"); do
    for rows in 100000 10000000; do
        predictPeaks[$rows]+="$(peak "$classify" predict "$work/model" "$work/$rows.csv" -o /dev/null --threads "$threads") "
    done
    for rows in 100000 1000000; do
        trainPeaks[$rows]+="$(peak "$classify" train "$work/$rows.csv" -o "$work/m$rows" --threads "$threads") "
    done
done
for rows in 100000 10000000; do
    kb=$(tr ' ' '\n' <<< "${predictPeaks[$rows]}" | grep . | median)
    printf '%-8s %12s %14.1f\n' predict "$rows" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')"
done
for rows in 100000 1000000; do
    kb=$(tr ' ' '\n' <<< "${trainPeaks[$rows]}" | grep . | median)
    printf '%-8s %12s %14.1f\n' train "$rows" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')"
done
small=$(tr ' ' '\n' <<< "${predictPeaks[100000]}" | grep . | median)
large=$(tr ' ' '\n' <<< "${predictPeaks[10000000]}" | grep . | median)
awk -v a="$small" -v b="$large" 'BEGIN { printf "predict: peak at 10^7 rows / peak at 10^5 rows = %.2f (target <= 2)\n", b / a }'
