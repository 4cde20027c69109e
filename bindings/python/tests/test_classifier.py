"""mthb.Classifier as a scikit-learn estimator: the peer's checks, labels,
input without copies, partial fits, errors and threads."""
import pickle
import threading
import time
import tracemalloc

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.datasets import load_iris, load_wine
from sklearn.utils.estimator_checks import check_estimator

import mthb


@pytest.fixture(scope="module")
def wine():
    return load_wine(return_X_y=True)


def test_scikit_learn_estimator_checks():
    check_estimator(mthb.Classifier())


def test_parameters_are_stored_as_given_and_the_default_prior_is_the_librarys():
    model = mthb.Classifier(feature_sets=[[0, 1]], class_priors={1: 2.0}, n_jobs=-1)
    assert model.get_params() == {"feature_sets": [[0, 1]], "prior_strength": mthb._core.DEFAULT_PRIOR_STRENGTH,
                                  "class_priors": {1: 2.0}, "missing": "marginalise", "n_jobs": -1}
    assert mthb.Classifier().prior_strength == 3


# ---- Labels ---------------------------------------------------------------------

LABELS = {
    "int64": np.array([10, -3, 7]),
    "uint8": np.array([0, 1, 255], dtype=np.uint8),
    "bool": np.array([True, False, True]),
    "whole floats": np.array([2.0, -1.0, 0.0]),
    "beyond int32": np.array([2 ** 40, -(2 ** 40), 5]),
    "text": np.array(["setosa", "versicolor", "virginica"]),
    "objects": np.array(["b", "a", "c"], dtype=object),
}


@pytest.mark.parametrize("kind", sorted(LABELS))
def test_labels_of_any_kind_keep_their_values_and_order(kind):
    X, codes = load_iris(return_X_y=True)
    values = LABELS[kind]
    y = values[codes % len(np.unique(values))]
    model = mthb.Classifier().fit(X, y)
    np.testing.assert_array_equal(model.classes_, np.unique(y))
    assert model.classes_.dtype == np.unique(y).dtype
    predicted = model.predict(X)
    np.testing.assert_array_equal(predicted, model.classes_[model.predict_proba(X).argmax(axis=1)])
    assert model.score(X, y) > 0.9
    # The stored model names its classes by their text, so a file names them
    # for other front ends; pickles keep the labels themselves.
    again = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(again.predict(X), predicted)
    assert again.classes_.dtype == model.classes_.dtype
    loaded = mthb.from_bytes(model.to_bytes())
    np.testing.assert_array_equal(loaded.classes_.astype(str), model.classes_.astype(str)
                                  if kind not in ("whole floats", "bool") else
                                  model.classes_.astype(np.int64).astype(str))


# ---- Input ------------------------------------------------------------------------

def _peak_bytes(call):
    tracemalloc.start()
    try:
        call()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def test_float64_blocks_are_read_in_place_in_any_layout():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(200_000, 12))
    y = rng.integers(0, 3, len(X))
    model = mthb.Classifier(n_jobs=4).fit(X, y)
    expected = model.predict_proba(X[:1000])
    fortran = np.asfortranarray(X)
    wide = rng.normal(size=(200_000, 24))
    wide[:, ::2] = X
    layouts = {"C": X, "Fortran": fortran, "every other column": wide[:, ::2], "reversed rows": X[::-1]}
    for name, block in layouts.items():
        peak = _peak_bytes(lambda: mthb.Classifier().fit(block, y))
        assert peak < X.nbytes / 10, (name, peak)
        peak = _peak_bytes(lambda: model.predict_proba(block))
        assert peak < X.nbytes / 10 + len(X) * 3 * 8, (name, peak)  # the output alone
        rows = block[:1000] if name != "reversed rows" else block[::-1][:1000]
        np.testing.assert_array_equal(model.predict_proba(rows), expected, err_msg=name)
    # float32 is converted once.
    single = X.astype(np.float32)
    peak = _peak_bytes(lambda: mthb.Classifier().fit(single, y))
    assert peak < 1.5 * X.nbytes, peak


def test_dataframe_columns_become_feature_names():
    X, y = load_iris(return_X_y=True, as_frame=True)
    model = mthb.Classifier().fit(X, y)
    np.testing.assert_array_equal(model.feature_names_in_, X.columns)
    assert model.n_features_in_ == 4
    np.testing.assert_array_equal(model.predict(X), model.predict(X.to_numpy()))


def test_threads_give_the_bytes_of_one_thread_and_the_same_failure():
    X, y = load_iris(return_X_y=True)
    model = mthb.Classifier().fit(X, y)
    rng = np.random.default_rng(2)
    big = X[rng.integers(0, len(X), 50_001)] + rng.normal(scale=0.1, size=(50_001, 4))
    big[rng.random(big.shape) < 0.05] = np.nan  # rows of every pattern of missing values
    one = model.set_params(n_jobs=1).predict_proba(big)
    many = model.set_params(n_jobs=7).predict_proba(big)
    assert one.tobytes() == many.tobytes()
    np.testing.assert_array_equal(model.predict(big), model.set_params(n_jobs=1).predict(big))
    big[40_000, 2] = np.inf
    big[45_000, 1] = np.inf
    for jobs in (1, 7):
        with pytest.raises(mthb.DataError) as failure:
            model.set_params(n_jobs=jobs).predict_proba(big)
        assert (failure.value.row, failure.value.feature, failure.value.cause) == (40_000, 2, "not_finite")
        assert str(failure.value).startswith("row 40000, feature 2:")


def test_many_python_threads_predict_with_one_model_at_once(wine):
    X, y = wine
    model = mthb.Classifier().fit(X, y)
    expected = model.predict_proba(X)
    results, errors = [], []

    def work():
        try:
            for _ in range(200):
                results.append(np.array_equal(model.predict_proba(X), expected))
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors and len(results) == 1600 and all(results)


@pytest.mark.parametrize("call", ["fit", "predict_proba"])
def test_fit_and_prediction_let_other_python_threads_run(call):
    rng = np.random.default_rng(4)
    X = rng.normal(size=(500_000, 40))
    codes = rng.integers(0, 5, len(X)).astype(np.int32)
    core = mthb._core.Estimator()
    core.fit(X[:1000], codes[:1000])
    running, ticks = threading.Event(), []

    def count():
        running.wait()
        while running.is_set():
            ticks.append(time.perf_counter())

    counter = threading.Thread(target=count)
    counter.start()
    running.set()
    start = time.perf_counter()
    core.fit(X, codes) if call == "fit" else core.predict_proba(X, 1, False)
    end = time.perf_counter()
    running.clear()
    counter.join()
    # Had the call kept the GIL, the counter could have run only at its
    # edges (a switch just before or after it), never in its middle half.
    quarter = (end - start) / 4
    middle = [t for t in ticks if start + quarter < t < end - quarter]
    assert len(middle) > 100, (len(middle), end - start)


# ---- Learning in parts --------------------------------------------------------------

def test_partial_fits_equal_one_fit_and_new_labels_add_classes(wine):
    X, y = wine
    order = np.argsort(y, kind="stable")  # the first batch holds class 0 alone
    X, y = X[order], y[order]
    params = dict(prior_strength=0, class_priors="frequencies")
    whole = mthb.Classifier(**params).fit(X, y)
    parts = mthb.Classifier(**params)
    # Every call leaves a model that scores: each class learnt so far has more
    # rows than features by the end of each batch (classes of 59, 71, 48 rows).
    for batch in np.split(np.arange(len(X)), [80, 150]):
        parts.partial_fit(X[batch], y[batch])
    np.testing.assert_array_equal(parts.classes_, [0, 1, 2])
    np.testing.assert_array_equal(parts.class_count_, np.bincount(y))
    np.testing.assert_allclose(parts.log_likelihoods(X), whole.log_likelihoods(X), rtol=1e-12)
    np.testing.assert_allclose(parts.predict_proba(X), whole.predict_proba(X), rtol=0, atol=1e-12)


def test_declared_classes_without_rows_have_probability_zero(wine):
    X, y = wine
    names = np.array(["barolo", "grignolino", "barbera"])[y]
    model = mthb.Classifier().partial_fit(X[y != 2], names[y != 2], classes=["barbera", "barolo", "grignolino"])
    np.testing.assert_array_equal(model.classes_, ["barbera", "barolo", "grignolino"])
    p = model.predict_proba(X)
    assert (p[:, 0] == 0).all() and np.allclose(p.sum(axis=1), 1)
    assert (model.predict_log_proba(X)[:, 0] == -np.inf).all()
    np.testing.assert_array_equal(model.class_count_, [0, 59, 71])
    with pytest.raises(ValueError, match="do not exist in the initial classes"):
        model.partial_fit(X[:3], ["merlot", "barolo", "barolo"])
    with pytest.raises(ValueError, match="not the same as the classes of the model"):
        model.partial_fit(X[:3], names[:3], classes=["barolo"])
    model.partial_fit(X[y == 2], names[y == 2], classes=["barolo", "barbera", "grignolino"])
    assert (model.predict_proba(X)[:, 0] > 0).any()
    np.testing.assert_array_equal(model.class_count_, [48, 59, 71])
    # After a fit, the classes the model has may be named again.
    mthb.Classifier().fit(X, names).partial_fit(X[:5], names[:5], classes=np.unique(names))


def test_a_failing_fit_or_partial_fit_leaves_the_model_as_it_was(wine):
    X, y = wine
    model = mthb.Classifier().fit(X, y)
    before = model.predict_proba(X)
    bad = X.copy()
    bad[7, 3] = np.inf
    for learn in (lambda: model.fit(bad, y), lambda: model.partial_fit(bad, y),
                  lambda: model.fit(X[:, :5], y[:-1]), lambda: model.partial_fit(X[:, :5], y)):
        with pytest.raises(ValueError):
            learn()
        assert model.n_features_in_ == 13
        np.testing.assert_array_equal(model.predict_proba(X), before)
        np.testing.assert_array_equal(model.class_count_, np.bincount(y))


# ---- Failures ----------------------------------------------------------------------

def _iris_with(column):
    X, y = load_iris(return_X_y=True)
    return np.column_stack([X, column(X, y)]), y


FAILURES = [
    # (what, rows, params, cause, feature, other feature, words of the advice)
    ("constant within a class",
     _iris_with(lambda X, y: np.where(y == 1, 5.0, np.random.default_rng(0).normal(size=len(y)))), {},
     "constant_feature", 4, -1, ["prior_strength", "feature 4 out of feature_sets"]),
    ("a copied feature", _iris_with(lambda X, y: 2 * X[:, 1] + 1), {},
     "duplicate_features", 1, 4, ["prior_strength", "feature 1 or feature 4"]),
]


@pytest.mark.parametrize("what, rows, params, cause, feature, other, advice", FAILURES,
                         ids=[f[0] for f in FAILURES])
def test_a_class_that_cannot_score_is_described_in_the_parameters_names(what, rows, params, cause, feature,
                                                                         other, advice):
    X, y = rows
    labels = np.array(["setosa", "versicolor", "virginica"])[y]
    with pytest.raises(mthb.DataError) as failure:
        mthb.Classifier(prior_strength=0, **params).fit(X, labels)
    e = failure.value
    assert (e.cause, e.feature, e.other_feature, e.status_name) == (cause, feature, other, "STATUS_DEGENERATE")
    assert e.class_label in labels and str(e).startswith(e.text)
    assert "'%s'" % e.class_label in e.text
    for words in advice:
        assert words in str(e)
    # The prior the message advises makes the same rows learnable.
    mthb.Classifier(**params).fit(X, labels)


def test_too_few_rows_and_refused_values_name_their_class_row_and_feature():
    X, y = load_iris(return_X_y=True)
    few = np.r_[y[y != 2], [2, 2, 2]]
    rows = np.r_[X[y != 2], X[y == 2][:3]]
    with pytest.raises(mthb.DataError) as failure:
        mthb.Classifier(prior_strength=0).fit(rows, few)
    assert (failure.value.cause, failure.value.class_label, failure.value.found) == ("too_few_samples", 2, 3)
    assert "more rows of class 2" in str(failure.value)
    X = X.copy()
    X[11, 2] = np.nan
    with pytest.raises(mthb.DataError) as failure:
        mthb.Classifier(missing="error").fit(X, y)
    assert (failure.value.row, failure.value.feature, failure.value.status_name) == (11, 2, "STATUS_NOT_FINITE")
    assert "NaN" in str(failure.value)


def test_bad_options_are_refused_by_name():
    X, y = load_iris(return_X_y=True)
    for params, words in [({"prior_strength": -1}, "prior_strength=-1"),
                          ({"feature_sets": [[0, 0]]}, "feature_sets="),
                          ({"feature_sets": [[0, 9]]}, "holds feature 9"),
                          ({"feature_sets": "pairs"}, "feature_sets must be"),
                          ({"class_priors": [1.0, -1.0, 1.0]}, "class_priors="),
                          ({"class_priors": [1.0, 1.0]}, "2 entries for 3 classes"),
                          ({"missing": "ignore"}, "missing must be")]:
        with pytest.raises(ValueError, match=words.replace("[", r"\[")):
            mthb.Classifier(**params).fit(X, y)


def test_failures_travel_by_pickle_with_their_data():
    X, y = load_iris(return_X_y=True)
    X = X.copy()
    X[3, 1] = np.inf
    with pytest.raises(mthb.DataError) as failure:
        mthb.Classifier().fit(X, y)
    again = pickle.loads(pickle.dumps(failure.value))
    assert type(again) is mthb.DataError and str(again) == str(failure.value)
    assert (again.row, again.feature, again.value, again.status) == (3, 1, np.inf, failure.value.status)


def test_unfitted_models_refuse_to_predict_and_save(tmp_path):
    from sklearn.exceptions import NotFittedError
    for call in (lambda m: m.predict([[1.0]]), lambda m: m.save(tmp_path / "m"), lambda m: m.to_bytes()):
        with pytest.raises(NotFittedError):
            call(mthb.Classifier())


def test_clone_gives_an_unfitted_model_of_the_same_parameters(wine):
    X, y = wine
    model = mthb.Classifier(feature_sets="naive", prior_strength=1).fit(X, y)
    copy = clone(model)
    assert copy.get_params() == model.get_params() and not hasattr(copy, "classes_")
    np.testing.assert_array_equal(copy.fit(X, y).predict_proba(X), model.predict_proba(X))
