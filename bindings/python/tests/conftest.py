"""Fixtures of the package's tests: scikit-learn's data sets and numpy
references computed from the same rows, independently of mthb."""
import numpy as np
import pytest
from sklearn import datasets


def _make_classification():
    return datasets.make_classification(n_samples=3000, n_features=20, n_informative=12, n_redundant=0,
                                        n_classes=4, n_clusters_per_class=2, random_state=7)


DATA_SETS = {
    "iris": lambda: datasets.load_iris(return_X_y=True),
    "wine": lambda: datasets.load_wine(return_X_y=True),
    "breast_cancer": lambda: datasets.load_breast_cancer(return_X_y=True),
    "make_classification": _make_classification,
}


@pytest.fixture(params=sorted(DATA_SETS))
def data_set(request):
    """(name, X, y) of each data set whose classes QDA can fit."""
    X, y = DATA_SETS[request.param]()
    return request.param, X, y


def log_gaussian(X, mean, covariance):
    """The log density of each row of X under N(mean, covariance), by numpy
    (Cholesky factor, long-hand quadratic form)."""
    X = np.atleast_2d(X)
    factor = np.linalg.cholesky(covariance)
    z = np.linalg.solve(factor, (X - mean).T)
    d = len(mean)
    return -0.5 * (np.sum(z * z, axis=0) + 2 * np.sum(np.log(np.diag(factor))) + d * np.log(2 * np.pi))


def softmax(scores):
    scores = scores - scores.max(axis=1, keepdims=True)
    p = np.exp(scores)
    return p / p.sum(axis=1, keepdims=True)


def population_statistics(X, y, classes):
    """Per class: (mean, population covariance, rows) of its complete rows."""
    out = []
    for c in classes:
        rows = X[y == c]
        rows = rows[~np.isnan(rows).any(axis=1)]
        out.append((rows.mean(axis=0), np.cov(rows, rowvar=False, bias=True), len(rows)))
    return out
