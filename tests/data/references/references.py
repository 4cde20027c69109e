#!/usr/bin/python3
"""Writes the reference files of the estimator's tests (tests/estimator) beside
this script, from the labelled data sets of tests/data, with numpy alone.

    /usr/bin/python3 tests/data/references/references.py

Every reference is a quadratic discriminant analysis computed independently
of the library, in extended precision (numpy.longdouble, 64-bit significands
on x86-64) with a Cholesky factorisation written out here:

  * each class's mean and population covariance (divided by the count) from
    its training rows, the class priors from the training frequencies;
  * the log density of a row under a class restricted to the features the row
    has (the marginal normal density), plus the log prior, normalised by a
    log-sum-exp: log-probabilities and probabilities.

Each data set is split by row: the even rows train, the odd ones are scored.
Two cases per data set:

  <name>.complete.csv   every value present;
  <name>.missing.csv    values missing (NaN), chosen by the rule below: a
                        training row with a missing value does not enter its
                        class's covariance (the feature set is all features
                        jointly) but counts for the class priors; a scored row
                        is evaluated on the features it has.

Missing values, with i the row's index in the data set and j the feature:
  training row i (even): missing feature j = (i // 2) % d when i % 10 == 0;
  scored row i (odd), t = i // 2: missing every j with (7 t + 3 j) % 5 == 0;
  the scored row t = 1 misses every feature.
The tests build the same rows by the same rule; the first column of each
reference line is the number of features the row misses, which they check.

A reference line per scored row: missing count, the K log-probabilities, then
the K probabilities, in the order of the class labels, each written with 21
significant digits. The files are committed so that the tests need no Python;
run this script again after changing the data or the rule.

The generated set of 20 features, tests/data/generated20.csv, comes from
scikit-learn's make_classification (three classes, fixed seed); --data writes
it again first.
"""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.dirname(HERE)
LDBL = np.longdouble
LOG_2PI = np.log(LDBL(2) * LDBL("3.14159265358979323846264338327950288"))


def read_labelled(path):
    with open(path) as f:
        header = f.readline().strip().split(",")
        rows, features = int(header[0]), int(header[1])
        values, labels = [], []
        for line in f:
            line = line.strip()
            if not line:
                continue
            cells = line.split(",")
            values.append([float(c) for c in cells[:features]])
            labels.append(int(cells[features]))
    assert len(values) == rows
    return np.array(values, dtype=np.float64), np.array(labels, dtype=np.int64)


def cholesky(a):
    n = a.shape[0]
    lower = np.zeros((n, n), dtype=LDBL)
    for j in range(n):
        s = a[j, j] - np.dot(lower[j, :j], lower[j, :j])
        assert s > 0, "covariance not positive definite"
        lower[j, j] = np.sqrt(s)
        for i in range(j + 1, n):
            lower[i, j] = (a[i, j] - np.dot(lower[i, :j], lower[j, :j])) / lower[j, j]
    return lower


def forward(lower, b):
    z = np.zeros(len(b), dtype=LDBL)
    for i in range(len(b)):
        z[i] = (b[i] - np.dot(lower[i, :i], z[:i])) / lower[i, i]
    return z


def log_density(x, mean, covariance, observed):
    if len(observed) == 0:
        return LDBL(0)
    lower = cholesky(covariance[np.ix_(observed, observed)])
    z = forward(lower, x[observed] - mean[observed])
    return -LDBL(0.5) * (len(observed) * LOG_2PI + np.dot(z, z) + 2 * np.sum(np.log(np.diag(lower))))


def mask_training(X):
    X = X.copy()
    d = X.shape[1]
    for i in range(0, X.shape[0], 2):
        if i % 10 == 0:
            X[i, (i // 2) % d] = np.nan
    return X


def mask_scored(X):
    X = X.copy()
    d = X.shape[1]
    for i in range(1, X.shape[0], 2):
        t = i // 2
        for j in range(d):
            if (7 * t + 3 * j) % 5 == 0 or t == 1:
                X[i, j] = np.nan
    return X


def references(X, y):
    labels = np.unique(y)
    train, scored = np.arange(0, len(y), 2), np.arange(1, len(y), 2)
    counts = np.array([np.sum(y[train] == c) for c in labels], dtype=LDBL)
    log_priors = np.log(counts) - np.log(np.sum(counts))
    means, covariances = [], []
    for c in labels:
        rows = X[train][y[train] == c]
        rows = rows[~np.isnan(rows).any(axis=1)].astype(LDBL)
        mean = np.sum(rows, axis=0) / len(rows)
        deviations = rows - mean
        means.append(mean)
        covariances.append(deviations.T @ deviations / len(rows))
    lines = []
    for i in scored:
        x = X[i].astype(LDBL)
        observed = np.flatnonzero(~np.isnan(X[i]))
        a = np.array([log_density(x, m, s, observed) for m, s in zip(means, covariances)]) + log_priors
        top = np.max(a)
        lp = a - (top + np.log(np.sum(np.exp(a - top))))
        p = np.exp(lp)
        cells = [str(X.shape[1] - len(observed))]
        cells += [np.format_float_scientific(v, precision=20, unique=False) for v in list(lp) + list(p)]
        lines.append(",".join(cells))
    return lines


def write(name, lines):
    with open(os.path.join(HERE, name), "w") as f:
        f.write("\n".join(lines) + "\n")


def write_generated():
    from sklearn.datasets import make_classification

    X, y = make_classification(n_samples=600, n_features=20, n_informative=12, n_redundant=0, n_repeated=0,
                               n_classes=3, n_clusters_per_class=1, random_state=20)
    with open(os.path.join(DATA, "generated20.csv"), "w") as f:
        f.write("%d,%d,first,second,third\n" % X.shape)
        for row, label in zip(X, y):
            f.write(",".join(repr(float(v)) for v in row) + ",%d\n" % label)


def main():
    if "--data" in sys.argv:
        write_generated()
    for name in ["iris", "wine_data", "breast_cancer", "generated20"]:
        X, y = read_labelled(os.path.join(DATA, name + ".csv"))
        write(name + ".complete.csv", references(X, y))
        write(name + ".missing.csv", references(mask_scored(mask_training(X)), y))


if __name__ == "__main__":
    main()
