"""Training on the partitions of a Dask collection, and prediction over them.

:func:`fit` learns one :class:`mthb.Classifier` from a Dask array or Dask
DataFrame and its labels: each partition's rows are accumulated into a
partial estimator on the worker that holds them, the partial estimators
travel as bytes of the library's stored format, are merged pairwise along a
tree by the estimator's exact merge, and the merged statistics are made into
the scoring model once, on the client. The result is the model that fitting
all the rows in one process gives, within rounding. A partition that fails
(a value that is not finite, a label of another kind) fails the whole fit
with its exception; no partial model is ever returned.

:func:`predict`, :func:`predict_proba` and :func:`predict_log_proba` map a
fitted model over the blocks or partitions of a collection.

    import dask.array as da
    import mthb.dask

    X = da.random.random((1_000_000, 8), chunks=(100_000, 8))
    y = (X[:, 0] > 0.5).astype(int)
    model = mthb.dask.fit(X, y, prior_strength=0)
    labels = mthb.dask.predict(model, X).compute()
"""
import dask
import dask.array as da
import numpy as np

from . import _core, _errors
from ._classifier import Classifier, _as_int32, _Classes, _feature_sets_option, _MISSING

__all__ = ["fit", "predict", "predict_proba", "predict_log_proba"]


def fit(X, y, **params):
    """Fits one Classifier on the partitions of a Dask collection.

    Parameters
    ----------
    X : dask.array.Array of shape (n_samples, n_features) or dask.dataframe.DataFrame
        The rows, partitioned by rows (an array chunked along its columns is
        rechunked to whole rows). NaN is a missing value, as in
        :meth:`mthb.Classifier.fit`.
    y : dask.array.Array of shape (n_samples,) or dask.dataframe.Series
        The labels, partitioned as X (an array is rechunked to X's row
        chunks; a Series needs as many partitions as X, of the same rows).
    **params
        The parameters of :class:`mthb.Classifier`.

    Returns
    -------
    model : mthb.Classifier
        The fitted model, as ``mthb.Classifier(**params).fit`` on all the
        rows would give it (within rounding).

    Raises
    ------
    mthb.DataError
        When a partition holds rows that cannot be learnt (its ``partition``
        and ``row`` within it say where), or a class cannot score.
    """
    model = Classifier(**params)
    kind, groups = _feature_sets_option(model.feature_sets)
    if model.missing not in _MISSING:
        raise ValueError("missing must be 'marginalise' or 'error', got %r" % (model.missing,))
    X_parts, y_parts, width, names = _partitions(X, y)
    classes = _label_classes(y)
    options = (kind, groups, _MISSING[model.missing])

    parts = [dask.delayed(_accumulate, pure=True)(xb, yb, p, options, classes)
             for p, (xb, yb) in enumerate(zip(X_parts, y_parts))]
    while len(parts) > 1:
        parts = [dask.delayed(_merge, pure=True)(parts[i], parts[i + 1]) if i + 1 < len(parts) else parts[i]
                 for i in range(0, len(parts), 2)]
    stored = parts[0].compute() if parts else None
    if stored is None:
        raise ValueError("no rows to learn: every partition is empty")

    core = _core.Estimator()
    with model._library(classes):
        core.load(stored)
    if classes.integer:
        classes = classes.with_codes(core.classes()[0], classes.labels.dtype)
    model._set_finalize_options(core, classes)
    with model._library(classes):
        core.finalize()
    model.n_features_in_ = width
    if names is not None:
        model.feature_names_in_ = names
    model._adopt(core, classes, declared=False)
    return model


def predict(model, X):
    """The predicted labels of the rows of a Dask collection.

    Parameters
    ----------
    model : mthb.Classifier
        A fitted model (shipped to the workers in the stored format).
    X : dask.array.Array or dask.dataframe.DataFrame
        The rows.

    Returns
    -------
    y : dask.array.Array of shape (n_samples,) or dask.dataframe.Series
        The labels, one block or partition per block or partition of X.
    """
    return _mapped(model, X, "predict")


def predict_proba(model, X):
    """The class probabilities of the rows of a Dask collection.

    Parameters
    ----------
    model : mthb.Classifier
        A fitted model.
    X : dask.array.Array or dask.dataframe.DataFrame
        The rows.

    Returns
    -------
    P : dask.array.Array of shape (n_samples, n_classes) or dask.dataframe.DataFrame
        The probabilities; the columns follow ``model.classes_``.
    """
    return _mapped(model, X, "predict_proba")


def predict_log_proba(model, X):
    """The log class probabilities of the rows of a Dask collection.

    Parameters
    ----------
    model : mthb.Classifier
        A fitted model.
    X : dask.array.Array or dask.dataframe.DataFrame
        The rows.

    Returns
    -------
    log_P : dask.array.Array of shape (n_samples, n_classes) or dask.dataframe.DataFrame
        The log-probabilities; the columns follow ``model.classes_``.
    """
    return _mapped(model, X, "predict_log_proba")


# ---- Partitions -----------------------------------------------------------------

def _is_frame(collection):
    import dask.dataframe as dd
    return isinstance(collection, (dd.DataFrame, dd.Series))


def _whole_rows(X):
    if X.ndim != 2:
        raise ValueError("X must be a two-dimensional Dask array, got %d dimensions" % X.ndim)
    return X.rechunk({1: -1}) if X.numblocks[1] > 1 else X


def _partitions(X, y):
    """The delayed row blocks of X and y, the width and the column names."""
    names = None
    if _is_frame(X):
        columns = list(X.columns)
        width = len(columns)
        if all(isinstance(c, str) for c in columns):
            names = np.asarray(columns, dtype=object)
        X_parts = list(X.to_delayed())
    elif isinstance(X, da.Array):
        X = _whole_rows(X)
        width = X.shape[1]
        X_parts = list(X.to_delayed()[:, 0])
    else:
        raise TypeError("X must be a Dask array or a Dask DataFrame; fit numpy arrays with mthb.Classifier.fit")
    if _is_frame(y):
        y_parts = list(y.to_delayed())
    elif isinstance(y, da.Array):
        if y.ndim != 1:
            raise ValueError("y must be one-dimensional")
        if isinstance(X, da.Array) and y.chunks[0] != X.chunks[0]:
            y = y.rechunk((X.chunks[0],))
        y_parts = list(y.to_delayed())
    else:
        raise TypeError("y must be a Dask array or a Dask Series")
    if len(y_parts) != len(X_parts):
        raise ValueError("X has %d partitions and y %d: they must hold the same rows" % (len(X_parts), len(y_parts)))
    return X_parts, y_parts, width, names


def _label_classes(y):
    """How the labels map to the library's int32 labels, decided over all of y
    as Classifier.fit decides it over its y: whole numbers of int32 range are
    their own labels; other labels are numbered in sorted order."""
    dtype = np.dtype(y.dtype)
    if dtype.kind == "b":
        return _Classes(np.zeros(0, dtype=dtype), [], True)
    if dtype.kind in "iu":
        low, high = dask.compute(y.min(), y.max())
        if _as_int32(np.asarray([low, high])) is not None:
            return _Classes(np.zeros(0, dtype=dtype), [], True)
    from sklearn.utils.multiclass import check_classification_targets
    distinct = y.unique() if _is_frame(y) else da.unique(y)
    distinct = np.unique(np.asarray(distinct.compute()))
    check_classification_targets(distinct)
    classes = _Classes.of(distinct)
    if classes.integer:
        return _Classes(np.zeros(0, dtype=distinct.dtype), [], True)
    return classes


# ---- Tasks ----------------------------------------------------------------------

def _raise(failure, classes, partition):
    raise _errors.from_failure(failure.args[0], class_label_of=classes.label_of, partition=partition) from None


def _accumulate(X, y, partition, options, classes):
    """A partition's rows accumulated into a partial estimator, as stored
    bytes; None for a partition without rows."""
    X = np.asarray(X, dtype=np.float64)
    y = np.asarray(y).reshape(-1)
    if X.ndim != 2 or X.shape[0] != y.shape[0]:
        raise ValueError("partition %d: %s rows of X and %d labels" % (partition, X.shape[:1], y.shape[0]))
    if X.shape[0] == 0:
        return None
    if classes.integer:
        codes, names = _as_int32(y), None
        if codes is None:
            raise ValueError("partition %d: labels that are not whole numbers of int32 range" % partition)
    else:
        codes, _, names = classes.encode(y, False)
    kind, groups, missing = options
    core = _core.Estimator()
    try:
        core.set_feature_sets(kind, groups)
        core.set_missing(missing)
        core.accumulate(X, codes, names)
        return core.serialize()
    except _core.LibraryFailure as failure:
        _raise(failure, classes, partition)


def _merge(a, b):
    """Two partial estimators (stored bytes, or None) merged into one."""
    if a is None or b is None:
        return b if a is None else a
    mine, theirs = _core.Estimator(), _core.Estimator()
    try:
        mine.load(a)
        theirs.load(b)
        mine.merge(theirs)
        return mine.serialize()
    except _core.LibraryFailure as failure:
        raise _errors.from_failure(failure.args[0]) from None


# ---- Prediction -----------------------------------------------------------------

def _on_block(block, model, method):
    if block.shape[0] == 0:
        shape = (0,) if method == "predict" else (0, len(model.classes_))
        return np.zeros(shape, dtype=model.classes_.dtype if method == "predict" else np.float64)
    return getattr(model, method)(block)


def _on_frame(frame, model, method):
    import pandas as pd
    values = _on_block(frame, model, method)
    if method == "predict":
        return pd.Series(values, index=frame.index)
    return pd.DataFrame(values, index=frame.index, columns=list(model.classes_))


def _mapped(model, X, method):
    if not hasattr(model, "_core"):
        raise _errors.NotFittedError("the model has not been fitted", cause="not_fitted", advice=[])
    K = len(model.classes_)
    if _is_frame(X):
        import pandas as pd
        if method == "predict":
            meta = pd.Series(np.zeros(0, dtype=model.classes_.dtype))
        else:
            meta = pd.DataFrame(np.zeros((0, K)), columns=list(model.classes_))
        return X.map_partitions(_on_frame, model, method, meta=meta)
    if not isinstance(X, da.Array):
        raise TypeError("X must be a Dask array or a Dask DataFrame")
    X = _whole_rows(X)
    if method == "predict":
        return X.map_blocks(_on_block, model, method, drop_axis=1, dtype=model.classes_.dtype)
    return X.map_blocks(_on_block, model, method, chunks=(X.chunks[0], (K,)), dtype=np.float64)
