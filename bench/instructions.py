#!/usr/bin/python3
"""Steady-state instructions per call of one function inside one benchmark case,
counted by callgrind: the case is run twice for different lengths, and the
difference of the instructions collected inside FUNCTION over the difference of
its calls is printed, so that set-up and first calls cancel.

    python3 bench/instructions.py BINARY FILTER FUNCTION [DIVISOR]

FUNCTION is a callgrind --toggle-collect pattern (a demangled name; a trailing
* matches arguments), DIVISOR divides the result (calls per sample, for
instance). Example, from the top of the tree after the bench preset:

    python3 bench/instructions.py build/bench/bench/mthb_bench \\
        '^classify/3x1x4/mthb$' cmath_categoryModelBayesian_classify
"""
import os
import re
import subprocess
import sys
import tempfile

SHORT, LONG = 0.05, 0.3  # --benchmark_min_time of the two runs (valgrind time)


def collect(binary, case, function, min_time):
    """(instructions collected inside function, calls of it) of one run."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                        "--toggle-collect=" + function, binary, "--no-self-check",
                        "--benchmark_filter=" + case, "--benchmark_min_time=%g" % min_time],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        names, total, calls, callee = {}, 0, 0, None
        with open(out) as f:
            for line in f:
                m = re.match(r"(c?fn)=\((\d+)\)(?: (.*))?", line)
                if m:
                    if m.group(3):
                        names[m.group(2)] = m.group(3).strip()
                    callee = names.get(m.group(2), "") if m.group(1) == "cfn" else None
                    continue
                if line.startswith("calls=") and callee is not None:
                    if callee.startswith(function.rstrip("*")):
                        calls += int(line.split("=")[1].split()[0])
                    callee = None
                elif line.startswith(("summary:", "totals:")):
                    total = int(line.split()[1])
        return total, calls


def main(argv):
    if len(argv) < 4:
        print(__doc__.strip())
        return 2
    binary, case, function = argv[1:4]
    divisor = float(argv[4]) if len(argv) > 4 else 1.0
    short = collect(binary, case, function, SHORT)
    long_ = collect(binary, case, function, LONG)
    if long_[1] <= short[1]:
        print("the two runs made the same number of calls; lengthen them")
        return 1
    per_call = (long_[0] - short[0]) / (long_[1] - short[1]) / divisor
    print("%s %s: %.1f instructions per call%s" % (case, function, per_call,
                                                    "" if divisor == 1 else " / %g" % divisor))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
