#!/usr/bin/env bash
# Strong scaling of mthb-train-mpi: the same file trained on 1, 2, 4 and 8
# ranks (or those given), in ROUNDS (3) interleaved rounds; prints the median wall time
# of each rank count (mpirun started to ended), its speed-up over the first
# rank count, and the median of each phase the program reports.
#
#   tools/mthb-train-mpi/scaling.sh PROGRAM DATA [RANKS...]
#
# e.g., with the file of mthb-mpi-make-data (10^7 samples of 30 features, 3
# classes, seed 1):
#
#   build/default/tools/mthb-train-mpi/mthb-mpi-make-data 10000000 30 3 1 /tmp/mthb-scaling.csv
#   tools/mthb-train-mpi/scaling.sh build/default/tools/mthb-train-mpi/mthb-train-mpi /tmp/mthb-scaling.csv 1 2 4 8
#
# The model goes to a temporary folder, removed at the end. MPIEXEC names
# the launcher (default mpirun) and MPIEXEC_FLAGS its flags (default
# --oversubscribe, Open MPI's, for more ranks than cores); as root, Open MPI
# needs the two variables set below.
set -euo pipefail
if [ $# -lt 2 ]; then
    sed -n '2,19p' "$0" >&2
    exit 2
fi
program=$1
data=$2
shift 2
ranks=("$@")
[ ${#ranks[@]} -gt 0 ] || ranks=(1 2 4 8)
launcher=${MPIEXEC:-mpirun}
flags=${MPIEXEC_FLAGS---oversubscribe}
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "data: $data ($(stat -c %s "$data") bytes); $(nproc) processors;" \
     "cpu.max: $(cat /sys/fs/cgroup/cpu.max 2>/dev/null || echo 'not limited')"
printf '%5s %9s %8s %9s %10s %9s %9s %8s\n' ranks wall speed-up reading statistics training \
       reduction writing
# Rounds interleave the rank counts, so a drift of the shared machine's speed
# reaches every count alike; each count's figures are medians over the rounds.
rounds=${ROUNDS:-3}
for run in $(seq "$rounds"); do
    for n in "${ranks[@]}"; do
        start=$(date +%s.%N)
        "$launcher" -n "$n" $flags "$program" "$data" -o "$work/model" >"$work/out"
        end=$(date +%s.%N)
        # "time: reading R s, statistics S s, training T s, reduction D s, writing W s; ..."
        times=$(awk '/^time: / { print $3, $6, $9, $12, $15 }' "$work/out")
        echo "$(echo "$end - $start" | bc -l) $times" >>"$work/runs-$n"
    done
done
base=""
for n in "${ranks[@]}"; do
    row=()
    for column in 1 2 3 4 5 6; do
        row+=("$(awk -v c=$column '{ print $c }' "$work/runs-$n" | median)")
    done
    [ -n "$base" ] || base=${row[0]}
    printf '%5d %8.2fs %7.2fx %8.2fs %9.3fs %8.2fs %8.4fs %7.3fs\n' "$n" "${row[0]}" \
           "$(echo "$base / ${row[0]}" | bc -l)" "${row[1]}" "${row[2]}" "${row[3]}" "${row[4]}" \
           "${row[5]}"
done
