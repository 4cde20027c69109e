"""The model in the library's stored format: pickles, files, the C interface
and the command line reading what the package writes, and the reverse."""
import ctypes
import errno
import os
import pickle
import stat
import subprocess

import numpy as np
import pytest
from sklearn.datasets import load_iris, load_wine

import mthb

IRIS_NAMES = np.array(["setosa", "versicolor", "virginica"])


@pytest.fixture(scope="module")
def iris_model():
    X, y = load_iris(return_X_y=True)
    return mthb.Classifier(class_priors="frequencies").fit(X, IRIS_NAMES[y]), X


def test_save_and_load_give_the_same_model(iris_model, tmp_path):
    model, X = iris_model
    path = tmp_path / "iris.mthb"
    model.save(path)
    loaded = mthb.load(path)
    assert loaded.get_params() == model.get_params()
    np.testing.assert_array_equal(loaded.classes_, IRIS_NAMES)
    assert loaded.predict_proba(X).tobytes() == model.predict_proba(X).tobytes()
    np.testing.assert_array_equal(loaded.class_count_, model.class_count_)
    assert path.read_bytes() == model.to_bytes()


class _Failure(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in
                ("status", "cause", "advice", "classIndex", "label", "set", "feature", "otherFeature")] + \
               [(name, ctypes.c_int64) for name in ("row", "expected", "found")] + \
               [("value", ctypes.c_double), ("formatReason", ctypes.c_int32), ("offset", ctypes.c_int64),
                ("text", ctypes.c_char * 512)]


class _MatrixView(ctypes.Structure):
    _fields_ = [("data", ctypes.POINTER(ctypes.c_double))] + [(n, ctypes.c_ssize_t) for n in
                                                               ("rows", "cols", "rowStride", "colStride")]


def test_the_bytes_of_a_pickle_load_in_c(iris_model):
    model, X = iris_model
    state = pickle.loads(pickle.dumps(model)).__getstate__()
    stored = state["_mthb_model"]
    library = ctypes.CDLL(os.path.join(os.path.dirname(mthb.__file__), "libmthb.so.0.2"))
    estimator = ctypes.c_void_p()
    assert library.cmath_estimator_new(ctypes.byref(estimator)) == 0
    failure = _Failure()
    try:
        assert library.cmath_estimator_load(estimator, stored, ctypes.c_ssize_t(len(stored)),
                                            ctypes.byref(failure)) == 0, failure.text
        names = []
        for k in range(3):
            name = ctypes.c_char_p()
            assert library.cmath_estimator_getClassName(estimator, k, ctypes.byref(name)) == 0
            names.append(name.value.decode())
        assert names == list(IRIS_NAMES)
        rows = np.ascontiguousarray(X)
        view = _MatrixView(rows.ctypes.data_as(ctypes.POINTER(ctypes.c_double)), len(rows), 4, 4, 1)
        p = np.zeros((len(rows), 3))
        assert library.cmath_estimator_predictProba(estimator, ctypes.byref(view),
                                                    p.ctypes.data_as(ctypes.c_void_p), None,
                                                    ctypes.byref(failure)) == 0
        assert p.tobytes() == model.predict_proba(X).tobytes()
    finally:
        library.cmath_estimator_delete(ctypes.byref(estimator))


CLASSIFY = os.environ.get("MTHB_CLASSIFY")
CLASSIFY = CLASSIFY if CLASSIFY and os.access(CLASSIFY, os.X_OK) else None
IRIS_CSV = os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples", "data", "iris.csv")


@pytest.mark.skipif(not CLASSIFY, reason="MTHB_CLASSIFY names no mthb-classify to run")
def test_a_model_of_mthb_classify_loads_with_its_class_names(tmp_path):
    path = tmp_path / "iris.model"
    subprocess.run([CLASSIFY, "train", IRIS_CSV, "-o", str(path)], check=True, capture_output=True)
    model = mthb.load(path)
    np.testing.assert_array_equal(model.classes_, IRIS_NAMES)
    X, y = load_iris(return_X_y=True)
    assert model.n_features_in_ == 4
    assert model.score(X, IRIS_NAMES[y]) > 0.95


@pytest.mark.skipif(not CLASSIFY, reason="MTHB_CLASSIFY names no mthb-classify to run")
def test_mthb_classify_predicts_with_a_saved_model_and_its_names(iris_model, tmp_path):
    model, X = iris_model
    path = tmp_path / "iris.mthb"
    model.save(path)
    run = subprocess.run([CLASSIFY, "predict", str(path), IRIS_CSV], capture_output=True, text=True)
    if run.returncode != 0 and "reads versions up to 1" in run.stderr:
        pytest.xfail("this mthb-classify reads the stored format's version 1 only: " + run.stderr.strip())
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0].split(",") == ["class"] + list(IRIS_NAMES)
    np.testing.assert_array_equal([line.split(",")[0] for line in lines[1:]], model.predict(X))


def test_saving_replaces_a_file_whole_and_keeps_its_mode(iris_model, tmp_path, monkeypatch):
    model, _ = iris_model
    path = tmp_path / "model"
    path.write_bytes(b"old")
    path.chmod(0o640)
    model.save(str(path))
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    assert mthb.load(str(path)).get_params() == model.get_params()
    with pytest.raises(mthb.FileError) as failure:
        model.save(tmp_path)  # a directory
    assert failure.value.errno == errno.EISDIR and failure.value.filename == tmp_path
    assert sorted(os.listdir(tmp_path)) == ["model"]  # nothing left behind
    with pytest.raises(ValueError, match="null byte"):
        model.save(str(path) + "\0x")
    # "-" is a file of that name, as for open(), not the standard output.
    monkeypatch.chdir(tmp_path)
    model.save("-")
    assert mthb.load("-").get_params() == model.get_params()
    assert (tmp_path / "-").read_bytes() == model.to_bytes()


def test_reading_refuses_what_is_not_a_model_and_says_why(iris_model, tmp_path):
    model, _ = iris_model
    with pytest.raises(mthb.FileError) as failure:
        mthb.load(tmp_path / "missing")
    assert failure.value.errno == errno.ENOENT
    good = model.to_bytes()
    for damaged in (good[:-3], good[:40] + bytes([good[40] ^ 1]) + good[41:], b"not a model at all"):
        with pytest.raises(mthb.FormatError) as failure:
            mthb.from_bytes(damaged)
        assert failure.value.status_name == "STATUS_BAD_FORMAT"
        assert failure.value.format_reason_text in str(failure.value)
    with pytest.raises(mthb.ResourceError) as failure:
        mthb.from_bytes(good, memory_limit=100)
    assert failure.value.cause == "too_large"
    path = tmp_path / "large"
    path.write_bytes(good)
    with pytest.raises(mthb.FileError, match="CSYS_STATUS_FILE_TOO_LARGE"):
        mthb.load(path, memory_limit=len(good) - 1)


def test_a_loaded_model_learns_on_exactly():
    X, y = load_wine(return_X_y=True)
    first, second = np.arange(len(X)) % 2 == 0, np.arange(len(X)) % 2 == 1
    params = dict(prior_strength=0, class_priors="frequencies")
    model = mthb.from_bytes(mthb.Classifier(**params).fit(X[first], y[first]).to_bytes())
    model.partial_fit(X[second], y[second])
    whole = mthb.Classifier(**params).fit(X, y)
    np.testing.assert_allclose(model.log_likelihoods(X), whole.log_likelihoods(X), rtol=1e-12)
