#!/usr/bin/env python3
"""Prints the table of ratios from a Google Benchmark JSON report of mthb_bench.

Cases are named <operation>/<shape>/<implementation> (training on a data set
train/<implementation>/<data set>, adapt being the library's); for every case
the median time of mthb is divided by that of the baseline and of Eigen (and
OpenCV's median by mthb's), all taken from the same run. Cases that report a
"samples" counter are given per sample, the others per call. Without
repetitions the single run's time stands in for the median.

    python3 ratios.py bench.json
"""
import json
import re
import sys

# Implementation names as they appear in case names; aliases map to the column.
IMPLEMENTATIONS = {"mthb": "mthb", "adapt": "mthb", "baseline": "baseline", "eigen": "eigen",
                   "opencv": "opencv", "single": "single", "whole": "whole"}


class Comparison:
    """One compared implementation: its time column, the ratio and the targets.

    With mthb_over the ratio is mthb/other and a target is the largest ratio
    allowed; otherwise it is other/mthb and a target is the smallest ratio
    required. A target is a number, or (number, True) when the case must also
    make no allocation per call.
    """

    def __init__(self, impl, mthb_over, targets, always=True):
        self.impl = impl
        self.mthb_over = mthb_over
        self.targets = targets
        self.always = always  # shown even when no case has the implementation

    def heading(self):
        return "mthb/" + self.impl if self.mthb_over else self.impl + "/mthb"

    def ratio(self, mthb, other):
        if not mthb or not other:
            return None
        return mthb / other if self.mthb_over else other / mthb

    def target_text(self, case, mthb, other, allocs):
        """The target column and whether the target was missed; a target
        whose implementation did not run (not built in) is not judged."""
        target = self.targets.get(case)
        if target is None:
            return "-", False
        limit, no_allocs = target if isinstance(target, tuple) else (target, False)
        text = "%s %.1f%s" % ("<=" if self.mthb_over else ">=", limit, ", 0 allocs" if no_allocs else "")
        if other is None:
            return text + " n/a", False
        ratio = self.ratio(mthb, other)
        ok = ratio is not None and (ratio <= limit if self.mthb_over else ratio >= limit)
        if no_allocs:
            ok = ok and allocs is not None and allocs == 0
        return text + (" met" if ok else " MISSED"), not ok


COMPARISONS = [
    Comparison("baseline", True, {
        "logValue/full/d=32": 1.2,
        "logValue/invalid1/d=4": 2.0,
        "logValue/invalid1/d=16": 2.0,
        "logValue/uncertain/d=4": 2.0,
        "logValue/uncertain/d=16": 2.0,
        "classify/3x1x4": 3.0,
        "classify/3x1x30": 1.3,
        "adapt/1x1x8": 3.0,
        "merge/2x30": 1.5,
        # The data reader against a plain std::from_chars loop over the same bytes.
        "parse/1000000x30": 1.2,
    }),
    Comparison("eigen", True, {
        "classify/3x1x4": 1.5,
        "classify/3x1x13": 1.2,
        "classify/2x1x30": 1.2,
        "classify/3x1x30": 1.2,
        "train/iris": (2.0, True),
        "train/wine": (1.5, True),
        "train/breastCancer": (1.5, True),
        "update/1000x8": 1.2,
        "update/1000x30": 1.2,
        "fitBlock/1000000x5x8": 1.2,
        "fitBlock/1000000x5x30": 1.2,
        "fitBlock/1000000x5x100": 1.2,
    }),
    Comparison("opencv", False, {
        "classify/3x1x4": 5.0,
        "classify/3x1x30": 2.0,
    }),
    # Batch classification against one classify call per pattern; the reader
    # on four threads against one.
    Comparison("single", True, {
        "classifyBatch/1024x2x1x30": 1.0 / 3.0,
        "parseThreads/1000000x30/real_time": 1.0 / 3.5,
    }, always=False),
    # Writing the predictions against the whole of predict (d = 8, one thread).
    Comparison("whole", True, {
        "predictWrite/100000x8": 0.1,
    }, always=False),
]


def split_name(name):
    """(case, implementation) of a benchmark name; the implementation is the
    component that names one, the case the others."""
    parts = name.split("/")
    for i in range(len(parts) - 1, -1, -1):
        if parts[i] in IMPLEMENTATIONS:
            return "/".join(parts[:i] + parts[i + 1:]), IMPLEMENTATIONS[parts[i]]
    return name, "?"


# Families with tables of their own (see kernel_tables).
OWN_TABLES = ("fmaPeak", "scoreBlock/", "classifyBatchThreads/", "factorInverse/", "factorCheck/")


def load(path):
    with open(path) as f:
        report = json.load(f)
    medians, singles, allocs, samples = {}, {}, {}, {}
    repetitions = 1
    for b in report.get("benchmarks", []):
        if b.get("error_occurred"):
            continue
        if b.get("run_name", b["name"]).startswith(OWN_TABLES):
            continue
        case, impl = split_name(b.get("run_name", b["name"]))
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
        if b.get("samples"):
            samples[(case, impl)] = b["samples"]
    times = dict(medians)
    for key, values in singles.items():
        if key not in times:
            values.sort()
            times[key] = values[len(values) // 2]
    per_sample = set()
    for key, n in samples.items():
        if key in times:
            times[key] /= n
            per_sample.add(key[0])
    return report.get("context", {}), times, allocs, per_sample, repetitions


OPERATIONS = ["logValue/full", "logValue/invalid1", "logValue/uncertain", "matchScore",
              "classify", "classifyBatch", "train", "adapt", "update", "merge", "fitBlock", "updateBlock", "fitNaive",
              "parse", "parseThreads", "predictWrite"]
# Data sets in the order of their number of features.
DATA_SETS = {"iris": 4, "wine": 13, "breastCancer": 30}


def case_order(case):
    """Cases by operation, then by size."""
    rank = len(OPERATIONS)
    for i, op in enumerate(OPERATIONS):
        if case.startswith(op + "/"):
            rank = i
    shape = case.rpartition("/")[2]
    if shape in DATA_SETS:
        return (rank, [DATA_SETS[shape]], case)
    numbers = [int(n) for n in re.findall(r"\d+", shape)]
    # Shapes KxSxf (after a batch size, if any): order by features per model
    # (S*f), then by models.
    if len(numbers) >= 3:
        numbers = numbers[:-3] + [numbers[-2] * numbers[-1], numbers[-3]]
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
    context, times, allocs, per_sample, repetitions = load(argv[1])
    cases = sorted({case for case, _ in times}, key=case_order)
    present = {impl for _, impl in times}
    comparisons = [c for c in COMPARISONS if c.always or c.impl in present]
    header = ["case", "per", "mthb"]
    for c in comparisons:
        header += [c.impl, c.heading(), "target"]
    header.append("allocs/call")
    rows = []
    missed = []
    for case in cases:
        mthb = times.get((case, "mthb"))
        a = allocs.get(case)
        row = [case, "sample" if case in per_sample else "call", fmt_time(mthb)]
        for c in comparisons:
            other = times.get((case, c.impl))
            ratio = c.ratio(mthb, other)
            target, miss = c.target_text(case, mthb, other, a)
            if miss and case not in missed:
                missed.append(case)
            row += [fmt_time(other), "-" if ratio is None else "%.2f" % ratio, target]
        row.append("-" if a is None else "%.2f" % a)
        rows.append(row)
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
    print("Host %s, %s CPUs at %s MHz; mthb build %s; Eigen %s; OpenCV %s; medians of %s repetitions" % (
        context.get("host_name", "?"), context.get("num_cpus", "?"),
        context.get("mhz_per_cpu", "?"), context.get("mthb_build_type", "?"),
        context.get("eigen", "?"), context.get("opencv", "?"), repetitions))
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))
    print("Targets missed: %s" % (", ".join(missed) if missed else "none"))
    kernel_tables(argv[1])
    return 0


def medians_of(path):
    """{run name: (median real time in ns, median GFLOPS or None)} of every case."""
    with open(path) as f:
        report = json.load(f)
    runs = {}
    for b in report.get("benchmarks", []):
        if b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"])
        ns = b["real_time"] * {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                runs[name] = ("median", ns, b.get("GFLOPS"))
        elif runs.get(name, ("single",))[0] != "median":
            runs.setdefault(name + "#singles", []).append((ns, b.get("GFLOPS")))
    out = {}
    for name, value in runs.items():
        if name.endswith("#singles"):
            base = name[:-len("#singles")]
            if base not in runs:
                value.sort()
                out[base] = value[len(value) // 2]
        else:
            out[name] = value[1:]
    return out


def print_table(title, header, rows):
    if not rows:
        return
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
    print()
    print(title)
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


def kernel_tables(path):
    """Block scoring beside Eigen and the FMA peak, batch classification from
    1, 2 and 4 threads, and the factorisations of large densities."""
    runs = medians_of(path)
    gf = lambda name: runs.get(name, (None, None))[1]
    ns = lambda name: runs.get(name, (None, None))[0]
    peak = gf("fmaPeak")
    shapes = sorted({n.split("/")[1] for n in runs if n.startswith("scoreBlock/")},
                    key=lambda s: [int(x) for x in s.split("x")][::-1])
    rows = []
    for shape in shapes:
        base = "scoreBlock/" + shape + "/"
        mthb, stacked, tri = gf(base + "mthb"), gf(base + "eigenStacked"), gf(base + "eigenTriangular")
        best = max([g for g in (stacked, tri) if g] or [None]) if (stacked or tri) else None
        ratio = best / mthb if (best and mthb) else None
        check = ns(base + "check")
        share = check / ns(base + "mthb") if (check and ns(base + "mthb")) else None
        d = int(shape.split("x")[-1])
        of_peak = mthb / peak if (mthb and peak) else None
        target = "<= 1.1 %s" % ("met" if ratio is not None and ratio <= 1.1 else "MISSED")
        peak_target = "-"
        if d == 100:
            peak_target = ">= 25%% %s" % ("met" if of_peak is not None and of_peak >= 0.25 else "MISSED")
        f = lambda g: "-" if g is None else "%.1f" % g
        rows.append([shape, f(mthb), f(stacked), f(tri), "-" if ratio is None else "%.2f" % ratio, target,
                     "-" if share is None else "%.0f%%" % (100 * share),
                     "-" if of_peak is None else "%.0f%%" % (100 * of_peak), peak_target])
    print_table("Block scoring, GFLOP/s of n K d^2 useful operations (one-core FMA peak measured: %s GFLOP/s)"
                % ("-" if peak is None else "%.1f" % peak),
                ["rows x K x d", "mthb", "Eigen stacked", "Eigen triangular", "mthb time / best Eigen", "target",
                 "check / mthb time", "of peak", "target"], rows)
    rows = []
    for d in sorted({int(n.split("/")[1].split("x")[-1]) for n in runs if n.startswith("classifyBatchThreads/")}):
        t = {}
        for n in runs:
            if n.startswith("classifyBatchThreads/") and n.split("/")[1].endswith("x%d" % d):
                t[int(n.split("threads=")[1].split("/")[0])] = runs[n][0]
        speed = lambda k: t[1] / t[k] if (1 in t and k in t) else None
        s4 = speed(4)
        rows.append([d, fmt_time(t.get(1)), fmt_time(t.get(2)), fmt_time(t.get(4)),
                     "-" if speed(2) is None else "%.2f" % speed(2), "-" if s4 is None else "%.2f" % s4,
                     ">= 3.5 %s" % ("met" if s4 is not None and s4 >= 3.5 else "MISSED")])
    print_table("classifyBatch of 1e6 rows, K = 5, split among threads (one shared prepared list)",
                ["d", "1 thread", "2 threads", "4 threads", "speed-up 2", "speed-up 4", "target"], rows)
    rows = []
    for kind in ("factorInverse", "factorCheck"):
        for d in sorted({int(n.split("d=")[1].split("/")[0]) for n in runs if n.startswith(kind + "/")}):
            base = "%s/d=%d/" % (kind, d)
            m, e, l, la = ns(base + "mthb"), ns(base + "eigen"), ns(base + "lapack"), ns(base + "lapackAllCores/real_time")
            rows.append([kind, d, fmt_time(m), fmt_time(e), fmt_time(l), fmt_time(la),
                         "-" if not (m and e) else "%.2f" % (m / e), "-" if not (m and l) else "%.2f" % (m / l)])
    print_table("Factorisations of a d x d covariance (inverse with log-determinant; the readers' pivoted check)",
                ["case", "d", "mthb", "Eigen", "LAPACK 1 thread", "LAPACK all cores", "mthb/Eigen",
                 "mthb/LAPACK"], rows)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
