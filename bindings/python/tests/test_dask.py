"""Training on Dask partitions, on local clusters of worker processes started
here, against the fit of one process."""
import dask.array as da
import dask.dataframe as dd
import numpy as np
import pandas as pd
import pytest
from distributed import Client, LocalCluster
from sklearn.datasets import make_classification

import mthb
import mthb.dask


@pytest.fixture(scope="module", params=[1, 2, 4], ids=lambda n: "%d workers" % n)
def client(request):
    with LocalCluster(n_workers=request.param, threads_per_worker=1, processes=True,
                      dashboard_address=None, silence_logs=40) as cluster, Client(cluster) as c:
        yield c


@pytest.fixture(scope="module")
def rows():
    """Rows whose first partition holds a class (4) that no other has, in
    partitions of unequal size; one partition is empty."""
    X, y = make_classification(n_samples=6000, n_features=12, n_informative=8, n_redundant=0, n_classes=4,
                               random_state=5)
    X[:40] += 3.0
    y[:40] = 4
    y[40:][y[40:] == 4] = 0
    chunks = (700, 0, 1900, 55, 3345)
    return X, y, chunks


def _relative(a, b):
    return np.max(np.abs(a - b)) / np.max(np.abs(b))


def _assert_same_model(model, expected, X):
    np.testing.assert_array_equal(model.classes_, expected.classes_)
    np.testing.assert_array_equal(model.class_count_, expected.class_count_)
    for ours, theirs in zip(model._core.densities(), expected._core.densities()):
        for (features, count, mean, covariance), (f, c, m, s) in zip(ours, theirs):
            assert (features, count) == (f, c)
            assert _relative(mean, m) <= 1e-12 and _relative(covariance, s) <= 1e-12
    assert _relative(model.log_likelihoods(X), expected.log_likelihoods(X)) <= 1e-12


@pytest.mark.parametrize("params", [dict(prior_strength=0, class_priors="frequencies"),
                                    dict(feature_sets="naive"), dict(feature_sets=[[0, 3, 5], [1, 2]])],
                         ids=["joint without prior", "naive", "groups"])
def test_fit_on_array_partitions_equals_one_process(client, rows, params):
    X, y, chunks = rows
    model = mthb.dask.fit(da.from_array(X, chunks=(chunks, 6)), da.from_array(y, chunks=(chunks,)), **params)
    expected = mthb.Classifier(**params).fit(X, y)
    assert model.get_params() == expected.get_params()
    _assert_same_model(model, expected, X)
    assert model.class_count_[-1] == 40


def test_dataframes_with_text_labels_and_missing_values(client, rows):
    X, y, _ = rows
    X = X.copy()
    X[np.random.default_rng(1).random(X.shape) < 0.03] = np.nan
    frame = pd.DataFrame(X, columns=["f%d" % j for j in range(X.shape[1])])
    labels = pd.Series(np.array(["ant", "bee", "cat", "dog", "eel"])[y])
    dX, dy = dd.from_pandas(frame, npartitions=5), dd.from_pandas(labels, npartitions=5)
    model = mthb.dask.fit(dX, dy)
    expected = mthb.Classifier().fit(frame, labels)
    np.testing.assert_array_equal(model.feature_names_in_, frame.columns)
    _assert_same_model(model, expected, frame)
    predicted = mthb.dask.predict(model, dX).compute()
    np.testing.assert_array_equal(predicted.to_numpy(), expected.predict(frame))
    p = mthb.dask.predict_proba(model, dX).compute()
    assert list(p.columns) == list(model.classes_)
    np.testing.assert_allclose(p.to_numpy(), expected.predict_proba(frame), rtol=0, atol=1e-12)


def test_prediction_maps_the_model_over_array_blocks(client, rows):
    X, y, chunks = rows
    model = mthb.Classifier().fit(X, y)
    dX = da.from_array(X, chunks=(chunks, 12))
    np.testing.assert_array_equal(mthb.dask.predict(model, dX).compute(), model.predict(X))
    assert mthb.dask.predict_log_proba(model, dX).compute().tobytes() == model.predict_log_proba(X).tobytes()


def test_a_failing_partition_fails_the_fit(client, rows):
    X, y, chunks = rows
    X = X.copy()
    X[700 + 1900 + 10, 4] = np.inf  # row 10 of partition 3
    with pytest.raises(mthb.DataError) as failure:
        mthb.dask.fit(da.from_array(X, chunks=(chunks, 12)), da.from_array(y, chunks=(chunks,)))
    e = failure.value
    assert (e.partition, e.row, e.feature, e.cause) == (3, 10, 4, "not_finite")
    assert str(e).startswith("partition 3: row 10, feature 4 ")


def test_a_task_that_raises_fails_the_fit(client, rows):
    X, y, chunks = rows

    def broken(block):
        if block.shape[0] == 55:
            raise RuntimeError("the disk went away")
        return block

    dX = da.from_array(X, chunks=(chunks, 12)).map_blocks(broken, dtype=X.dtype)
    with pytest.raises(RuntimeError, match="the disk went away"):
        mthb.dask.fit(dX, da.from_array(y, chunks=(chunks,)))


def test_partitions_that_disagree_are_refused(client, rows):
    X, y, _ = rows
    with pytest.raises(ValueError, match="partitions"):
        mthb.dask.fit(dd.from_pandas(pd.DataFrame(X), npartitions=3), dd.from_pandas(pd.Series(y), npartitions=2))
