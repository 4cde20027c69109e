#!/usr/bin/env python3
"""Prints the table of ratios from a Google Benchmark JSON report of mthb_bench.

Cases are named <operation>/<shape>/<implementation>; for every case the median
time per call of mthb is divided by that of the baseline (and OpenCV's median by
mthb's), all taken from the same run. Without repetitions the single run's time
stands in for the median.

    python3 ratios.py bench.json
"""
import json
import re
import sys

# Targets: the largest mthb/baseline ratio, or the smallest opencv/mthb ratio.
BASELINE_TARGETS = {
    "classify/3x1x4": 3.0,
    "classify/3x1x30": 1.3,
    "logValue/full/d=32": 1.2,
    "adapt/1x1x8": 3.0,
}
OPENCV_TARGETS = {
    "classify/3x1x4": 5.0,
    "classify/3x1x30": 2.0,
}


def load(path):
    with open(path) as f:
        report = json.load(f)
    medians, singles, allocs = {}, {}, {}
    repetitions = 1
    for b in report.get("benchmarks", []):
        if b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"])
        case, _, impl = name.rpartition("/")
        ns = b["real_time"] * {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") != "median":
                continue
            medians[(case, impl)] = ns
            repetitions = max(repetitions, int(b.get("repetitions", 1)))
        else:
            singles.setdefault((case, impl), []).append(ns)
        if impl == "mthb" and "allocs" in b:
            allocs[case] = b["allocs"]
    times = dict(medians)
    for key, values in singles.items():
        if key not in times:
            values.sort()
            times[key] = values[len(values) // 2]
    return report.get("context", {}), times, allocs, repetitions


OPERATIONS = ["logValue/full", "logValue/invalid1", "logValue/uncertain", "matchScore",
              "classify", "adapt", "update"]


def case_order(case):
    """Cases in the order of the issue: by operation, then by size."""
    rank = len(OPERATIONS)
    for i, op in enumerate(OPERATIONS):
        if case.startswith(op + "/"):
            rank = i
    numbers = [int(n) for n in re.findall(r"\d+", case.rpartition("/")[2])]
    # Shapes KxSxf: order by features per model (S*f), then by models.
    if len(numbers) == 3:
        numbers = [numbers[1] * numbers[2], numbers[0]]
    return (rank, numbers, case)


def fmt_time(ns):
    if ns is None:
        return "-"
    if ns >= 1e6:
        return "%.2f ms" % (ns / 1e6)
    if ns >= 1e3:
        return "%.2f us" % (ns / 1e3)
    return "%.1f ns" % ns


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip())
        return 2
    context, times, allocs, repetitions = load(argv[1])
    cases = sorted({case for case, _ in times}, key=case_order)
    header = ["case", "mthb", "baseline", "mthb/baseline", "target", "opencv",
              "opencv/mthb", "target", "allocs/call"]
    rows = []
    missed = []
    for case in cases:
        mthb = times.get((case, "mthb"))
        base = times.get((case, "baseline"))
        cv = times.get((case, "opencv"))
        ratio = mthb / base if mthb and base else None
        speedup = cv / mthb if mthb and cv else None
        bt = BASELINE_TARGETS.get(case)
        ot = OPENCV_TARGETS.get(case)
        bt_text = "-" if bt is None else ("<= %.1f %s" % (bt, "met" if ratio is not None and ratio <= bt else "MISSED"))
        ot_text = "-" if ot is None else (">= %.1f %s" % (ot, "met" if speedup is not None and speedup >= ot else "MISSED"))
        if "MISSED" in bt_text or "MISSED" in ot_text:
            missed.append(case)
        a = allocs.get(case)
        rows.append([case, fmt_time(mthb), fmt_time(base),
                     "-" if ratio is None else "%.2f" % ratio, bt_text,
                     fmt_time(cv), "-" if speedup is None else "%.1f" % speedup, ot_text,
                     "-" if a is None else "%.2f" % a])
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
    print("Host %s, %s CPUs at %s MHz; mthb build %s; OpenCV %s; medians of %s repetitions" % (
        context.get("host_name", "?"), context.get("num_cpus", "?"),
        context.get("mhz_per_cpu", "?"), context.get("mthb_build_type", "?"),
        context.get("opencv", "?"), repetitions))
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))
    print("Targets missed: %s" % (", ".join(missed) if missed else "none"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
