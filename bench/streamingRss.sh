#!/usr/bin/env bash
# Peak memory of `mthb-classify train` and `predict` against the number of
# rows: 10^5 and 10^7 rows of 30 features (CSV as pandas writes it, made by
# mthb-mpi-make-data --csv; about 28 MB and 2.8 GB), the peak resident set of
# each run as the operating system accounts it (GNU time's maximum resident
# set size), medians of ROUNDS (3) interleaved rounds. Both stream their rows
# chunk by chunk, so each command's two peaks should stay within 2x of each
# other (the target).
#
#   bench/streamingRss.sh BUILD_DIR [THREADS]
#
# The files go to a temporary folder, removed at the end.
set -euo pipefail
if [ $# -lt 1 ]; then
    sed -n '2,12p' "$0" >&2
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

sizes=(100000 10000000)
for rows in "${sizes[@]}"; do
    "$make" "$rows" 30 3 1 "$work/$rows.csv" --csv
done
"$classify" train "$work/100000.csv" -o "$work/model" --threads "$threads" >/dev/null

echo "$(nproc) processors, $threads threads; peak resident set, median of $rounds rounds"
printf '%-8s %12s %14s\n' command rows 'peak (MB)'
declare -A peaks
for round in $(seq "$rounds"); do
    for rows in "${sizes[@]}"; do
        peaks[predict,$rows]+="$(peak "$classify" predict "$work/model" "$work/$rows.csv" -o /dev/null --threads "$threads") "
        peaks[train,$rows]+="$(peak "$classify" train "$work/$rows.csv" -o "$work/m$rows" --threads "$threads") "
    done
done
for command in train predict; do
    for rows in "${sizes[@]}"; do
        kb=$(tr ' ' '\n' <<< "${peaks[$command,$rows]}" | grep . | median)
        peaks[$command,$rows,median]=$kb
        printf '%-8s %12s %14.1f\n' "$command" "$rows" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')"
    done
done
for command in train predict; do
    awk -v c="$command" -v a="${peaks[$command,100000,median]}" -v b="${peaks[$command,10000000,median]}" \
        'BEGIN { printf "%s: peak at 10^7 rows / peak at 10^5 rows = %.2f (target <= 2)\n", c, b / a }'
done
