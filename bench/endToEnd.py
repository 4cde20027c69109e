#!/usr/bin/python3
"""End to end: `mthb-classify train` and `predict` on a CSV file against
scikit-learn's QuadraticDiscriminantAnalysis fit and predict_proba on the same
rows from .npy files, side by side in one run.

    /usr/bin/python3 bench/endToEnd.py BUILD_DIR [--rows 1000000] [--features 30]
                                       [--classes 5] [--rounds 5] [--threads N]

The data come from mthb-mpi-make-data (normally distributed classes, values
written with %.7g; --digits 17 writes them again with 17 significant digits,
which read back every double exactly) as a CSV file with column names and
class names, and the same rows as X.npy (float64) and y.npy. Each round runs, in turn: mthb train
(every core, or --threads), scikit-learn fit on one core, mthb predict,
scikit-learn predict_proba on one core, and scikit-learn fit and predict_proba
on every core; every timing is a whole process (mthb: reading the CSV,
learning or scoring, writing; scikit-learn: reading the .npy files and the
call), and scikit-learn's call alone is reported too, timed inside its
process. The figures are medians over the rounds, so a drift of the shared
machine reaches both sides alike.

mthb trains as QDA does: no prior (--prior 0) and the class frequencies as
class priors; its covariances are the population ones (divided by n), QDA's
the sample ones (n - 1), so a few rows near a boundary may change class: the
classes predicted are compared row by row and the rows that differ counted.

Targets: train and predict on every core each at least
3 times faster than scikit-learn's fit and predict_proba on one core.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

SKLEARN = r"""
import sys, time, numpy as np
from sklearn.discriminant_analysis import QuadraticDiscriminantAnalysis
import pickle
what, folder = sys.argv[1], sys.argv[2]
X = np.load(folder + "/X.npy")
if what == "fit":
    y = np.load(folder + "/y.npy")
    start = time.perf_counter()
    model = QuadraticDiscriminantAnalysis().fit(X, y)
    elapsed = time.perf_counter() - start
    pickle.dump(model, open(folder + "/qda.pickle", "wb"))
else:
    model = pickle.load(open(folder + "/qda.pickle", "rb"))
    start = time.perf_counter()
    p = model.predict_proba(X)
    elapsed = time.perf_counter() - start
    np.save(folder + "/sklearn_predicted.npy", model.classes_[p.argmax(axis=1)])
print(elapsed)
"""

CONVERT = r"""
import sys, numpy as np, pandas as pd
df = pd.read_csv(sys.argv[1])
labels = df.pop(df.columns[-1]).astype("category")
np.save(sys.argv[2] + "/X.npy", df.to_numpy(dtype=np.float64))
np.save(sys.argv[2] + "/y.npy", labels.cat.codes.to_numpy(dtype=np.int64))
open(sys.argv[2] + "/classes.txt", "w").write("\n".join(labels.cat.categories))
"""


REWRITE = r"""
import sys, numpy as np, pandas as pd
X, y = np.load(sys.argv[1] + "/X.npy"), np.load(sys.argv[1] + "/y.npy")
names = open(sys.argv[1] + "/classes.txt").read().split("\n")
df = pd.DataFrame(X, columns=[f"x{j}" for j in range(X.shape[1])])
df["class"] = np.array(names)[y]
df.to_csv(sys.argv[2], index=False, float_format="%." + sys.argv[3] + "g")
"""


def timed(command, env=None):
    """The wall time of one process, and its standard output."""
    start = time.perf_counter()
    run = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if run.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({run.returncode}):\n{run.stderr}")
    return elapsed, run.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rows", type=int, default=1000000)
    parser.add_argument("--features", type=int, default=30)
    parser.add_argument("--classes", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--digits", type=int, default=0,
                        help="rewrite the CSV with this many significant digits (17: every double exactly)")
    args = parser.parse_args()
    classify = os.path.join(args.build, "tools/mthb-classify/mthb-classify")
    make = os.path.join(args.build, "tools/mthb-train-mpi/mthb-mpi-make-data")
    python = "/usr/bin/python3"
    one = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")
    threads = ["--threads", str(args.threads)] if args.threads > 0 else []

    with tempfile.TemporaryDirectory() as work:
        data = os.path.join(work, "data.csv")
        subprocess.run([make, str(args.rows), str(args.features), str(args.classes), "1", data, "--csv"], check=True)
        subprocess.run([python, "-c", CONVERT, data, work], check=True)
        if args.digits > 0:
            subprocess.run([python, "-c", REWRITE, work, data, str(args.digits)], check=True)
        size = os.path.getsize(data)
        script = os.path.join(work, "qda.py")
        open(script, "w").write(SKLEARN)
        model, predictions = os.path.join(work, "model"), os.path.join(work, "predictions.csv")
        runs = {k: [] for k in ("train", "predict", "fit1", "proba1", "fit1 call", "proba1 call", "fitN", "probaN")}
        for _ in range(args.rounds):
            runs["train"].append(timed([classify, "train", data, "-o", model, "--prior", "0", "--class-priors",
                                        "frequencies"] + threads)[0])
            wall, out = timed([python, script, "fit", work], env=one)
            runs["fit1"].append(wall)
            runs["fit1 call"].append(float(out))
            runs["predict"].append(timed([classify, "predict", model, data, "-o", predictions] + threads)[0])
            wall, out = timed([python, script, "proba", work], env=one)
            runs["proba1"].append(wall)
            runs["proba1 call"].append(float(out))
            runs["fitN"].append(timed([python, script, "fit", work])[0])
            runs["probaN"].append(timed([python, script, "proba", work])[0])
        median = {k: statistics.median(v) for k, v in runs.items()}

        # The classes each predicted, row by row.
        names = open(os.path.join(work, "classes.txt")).read().split("\n")
        import numpy as np
        theirs = np.load(os.path.join(work, "sklearn_predicted.npy"))
        ours = [line.split(",", 1)[0] for line in open(predictions).read().splitlines()[1:]]
        differ = sum(1 for a, b in zip(ours, theirs) if a != names[b])

    cores = os.cpu_count()
    print(f"{args.rows} rows x {args.features} features, {args.classes} classes (CSV of mthb-mpi-make-data, "
          f"{size / 1e6:.0f} MB); {cores} processors; mthb threads: {args.threads or 'all'}; "
          f"medians of {args.rounds} interleaved rounds")
    print(f"{'':42s} {'seconds':>8s}")
    for key, label in (("train", "mthb-classify train (process)"), ("fit1", "sklearn fit, 1 core (process)"),
                       ("fit1 call", "sklearn fit, 1 core (call)"), ("fitN", "sklearn fit, all cores (process)"),
                       ("predict", "mthb-classify predict (process)"), ("proba1", "sklearn predict_proba, 1 core (process)"),
                       ("proba1 call", "sklearn predict_proba, 1 core (call)"),
                       ("probaN", "sklearn predict_proba, all cores (process)")):
        print(f"{label:42s} {median[key]:8.3f}")
    print(f"train:   sklearn fit (1 core, call) / mthb train = {median['fit1 call'] / median['train']:.2f}x "
          f"(process: {median['fit1'] / median['train']:.2f}x; target >= 3)")
    print(f"predict: sklearn predict_proba (1 core, call) / mthb predict = "
          f"{median['proba1 call'] / median['predict']:.2f}x (process: {median['proba1'] / median['predict']:.2f}x; "
          f"target >= 3)")
    print(f"classes: {differ} of {len(ours)} rows predicted otherwise than by scikit-learn")
    return 0


if __name__ == "__main__":
    sys.exit(main())
