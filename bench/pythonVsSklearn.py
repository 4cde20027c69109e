#!/usr/bin/python3
"""The Python package mthb beside scikit-learn on the same numpy arrays.

For each shape (rows x features, K classes of Gaussian rows with their own
means and covariances), fit and predict_proba of

  mthb joint   mthb.Classifier(prior_strength=0, class_priors="frequencies")
  QDA          QuadraticDiscriminantAnalysis()            (the same model)
  mthb naive   mthb.Classifier(feature_sets="naive", prior_strength=0,
                               class_priors="frequencies")
  GaussianNB   GaussianNB(var_smoothing=0)                (the same model)

on one thread (BLAS limited to one thread, n_jobs=1), as medians of
interleaved repetitions (every implementation once per round), with the share
of rows each pair predicts alike. Then the memory a fit and a predict_proba of
mthb add to the process, for a float64 C-contiguous block, measured in a
fresh process each (peak resident set, ru_maxrss, after the block was made;
and the peak of Python's traced allocations, which holds numpy's arrays)
beside the size of the block.

    /usr/bin/python3 bench/pythonVsSklearn.py                 # 1e5 and 1e6 rows x 8, 30, 100; K = 5
    /usr/bin/python3 bench/pythonVsSklearn.py --rows 100000 --features 8 --rounds 3

The package must be importable (PYTHONPATH naming build/<preset>/bindings/python,
or installed).
"""
import os

# One thread for every BLAS and OpenMP pool, before numpy loads them.
for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ[variable] = "1"

import argparse  # noqa: E402
import json  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402
import tracemalloc  # noqa: E402
import warnings  # noqa: E402

import numpy as np  # noqa: E402
from sklearn.discriminant_analysis import QuadraticDiscriminantAnalysis  # noqa: E402
from sklearn.naive_bayes import GaussianNB  # noqa: E402
from threadpoolctl import threadpool_limits  # noqa: E402

import mthb  # noqa: E402

PAIRS = [
    ("mthb joint", lambda: mthb.Classifier(prior_strength=0, class_priors="frequencies"),
     "QDA", lambda: QuadraticDiscriminantAnalysis()),
    ("mthb naive", lambda: mthb.Classifier(feature_sets="naive", prior_strength=0, class_priors="frequencies"),
     "GaussianNB", lambda: GaussianNB(var_smoothing=0)),
]


def make_rows(n, d, K, seed=0):
    """n rows of d features, K classes of equal shares, each class Gaussian
    with its own mean and covariance; float64, C-contiguous, made a slice at
    a time so that making them holds little more than the block itself."""
    rng = np.random.default_rng(seed)
    factors = [rng.normal(size=(d, d)) / np.sqrt(d) + np.eye(d) for _ in range(K)]
    means = [rng.normal(scale=0.5, size=d) for _ in range(K)]
    y = rng.integers(0, K, n)
    X = np.empty((n, d))
    step = 16384
    for first in range(0, n, step):
        part = slice(first, min(n, first + step))
        z = rng.normal(size=(part.stop - part.start, d))
        for k in range(K):
            rows = y[part] == k
            X[part][rows] = z[rows] @ factors[k].T + means[k]
    return X, y


def median_times(X, y, rounds):
    """{name: (fit seconds, predict_proba seconds)}, medians over rounds in
    which each implementation runs once, and the predictions of the last."""
    names = [name for pair in PAIRS for name in (pair[0], pair[2])]
    makers = {name: maker for pair in PAIRS for name, maker in ((pair[0], pair[1]), (pair[2], pair[3]))}
    fits, probas, predicted = {n: [] for n in names}, {n: [] for n in names}, {}
    for r in range(rounds):
        for name in (names if r % 2 == 0 else names[::-1]):
            model = makers[name]()
            start = time.perf_counter()
            model.fit(X, y)
            fits[name].append(time.perf_counter() - start)
            start = time.perf_counter()
            p = model.predict_proba(X)
            probas[name].append(time.perf_counter() - start)
            predicted[name] = model.classes_[p.argmax(axis=1)]
            del model, p
    return {n: (float(np.median(fits[n])), float(np.median(probas[n]))) for n in names}, predicted


def _status_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def memory_child(n, d, K, what):
    """Run in a fresh process: what one call adds to the resident set at its
    peak (Linux: the peak VmHWM is reset through /proc/self/clear_refs before
    the call, then read against the resident set VmRSS before it), as JSON."""
    X, y = make_rows(n, d, K)
    model = mthb.Classifier(prior_strength=0, class_priors="frequencies")
    if what == "predict_proba":
        model.fit(X, y)
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    before = _status_kib("VmRSS")
    tracemalloc.start()
    if what == "fit":
        model.fit(X, y)
    else:
        model.predict_proba(X)
    traced = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    peak = _status_kib("VmHWM")
    print(json.dumps({"input": X.nbytes, "rss_added": max(0, peak - before) * 1024, "traced_peak": traced,
                      "output": n * K * 8 if what == "predict_proba" else 0}))


def memory(n, d, K, what):
    out = subprocess.run([sys.executable, __file__, "--memory-child", what, "--rows", str(n), "--features", str(d),
                          "--classes", str(K)], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def megabytes(b):
    return "%.1f MB" % (b / 1e6)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, nargs="*", default=[100_000, 1_000_000])
    parser.add_argument("--features", type=int, nargs="*", default=[8, 30, 100])
    parser.add_argument("--classes", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--memory-child", choices=["fit", "predict_proba"])
    args = parser.parse_args()
    if args.memory_child:
        return memory_child(args.rows[0], args.features[0], args.classes, args.memory_child)

    warnings.simplefilter("ignore")
    print("mthb %s, scikit-learn %s, numpy %s; one thread; K = %d; medians of %d interleaved rounds"
          % (mthb.__version__, __import__("sklearn").__version__, np.__version__, args.classes, args.rounds))
    print()
    print("| rows | d | pair | fit mthb | fit sklearn | fit ratio | predict_proba mthb | predict_proba sklearn "
          "| predict_proba ratio | same class |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    missed = []
    with threadpool_limits(1):
        for n in args.rows:
            for d in args.features:
                X, y = make_rows(n, d, args.classes)
                times, predicted = median_times(X, y, args.rounds)
                for ours, _, theirs, _ in PAIRS:
                    fit_ratio = times[theirs][0] / times[ours][0]
                    proba_ratio = times[theirs][1] / times[ours][1]
                    same = np.mean(predicted[ours] == predicted[theirs])
                    print("| %.0e | %d | %s / %s | %.4f s | %.4f s | %.2fx | %.4f s | %.4f s | %.2fx | %.6f |"
                          % (n, d, ours, theirs, times[ours][0], times[theirs][0], fit_ratio, times[ours][1],
                             times[theirs][1], proba_ratio, same))
                    for what, ratio in (("fit", fit_ratio), ("predict_proba", proba_ratio)):
                        if ratio < 2:
                            missed.append("%s %s at %.0e x %d: %.2fx" % (ours, what, n, d, ratio))
                del X, y
    print()
    print("target: every ratio (sklearn time / mthb time) at least 2x: " +
          ("met" if not missed else "MISSED: " + "; ".join(missed)))
    print()
    print("| rows | d | call | input | resident set added | traced peak | output |")
    print("|---|---|---|---|---|---|---|")
    for n in args.rows:
        for d in args.features:
            for what in ("fit", "predict_proba"):
                m = memory(n, d, args.classes, what)
                print("| %.0e | %d | %s | %s | %s | %s | %s |"
                      % (n, d, what, megabytes(m["input"]), megabytes(m["rss_added"]), megabytes(m["traced_peak"]),
                         megabytes(m["output"])))


if __name__ == "__main__":
    main()
