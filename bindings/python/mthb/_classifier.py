"""mthb.Classifier: the library's estimator as a scikit-learn classifier."""
import contextlib
import operator
import os

import numpy as np
from joblib import effective_n_jobs
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted

from . import _core, _errors

__all__ = ["Classifier", "load", "from_bytes"]

_INT32 = np.iinfo(np.int32)

_FEATURE_SETS = {"joint": _core.FEATURE_SETS_JOINT, "naive": _core.FEATURE_SETS_NAIVE}
_CLASS_PRIORS = {"uniform": _core.CLASS_PRIORS_UNIFORM, "frequencies": _core.CLASS_PRIORS_FREQUENCIES}
_MISSING = {"marginalise": _core.MISSING_MARGINALISE, "error": _core.MISSING_ERROR}

# The state of a pickle: the model in the library's stored format.
_STORED = "_mthb_model"


# ---- Labels ------------------------------------------------------------------
#
# The library knows a class by an int32 label and a name. Labels of y that are
# whole numbers of int32 range are their own int32 labels (and named by their
# decimal text, as the command line names them); other labels (text, floats,
# large numbers) get int32 labels in the order of the classes and are named by
# str(label). Either way the library's class order is that of classes_.

def _as_int32(values):
    """values as int32 when each is a whole number of int32 range, else None."""
    values = np.asarray(values)
    if values.dtype.kind not in "biuf":
        return None
    if values.size == 0:
        return values.astype(np.int32)
    if values.dtype.kind == "f" and not np.array_equal(values, np.rint(values)):
        return None
    if values.dtype.kind != "b" and (values.min() < _INT32.min or values.max() > _INT32.max):
        return None
    return values.astype(np.int32)


class _Classes:
    """The classes of a model: labels (classes_, in class order), the int32
    label of each (ascending), and whether labels are their own int32 labels."""

    def __init__(self, labels, codes, integer):
        self.labels = np.asarray(labels)
        self.codes = np.asarray(codes, dtype=np.int32)
        self.integer = integer

    @classmethod
    def of(cls, labels):
        """The classes of the sorted distinct labels given."""
        codes = _as_int32(labels)
        if codes is not None:
            return cls(labels, codes, True)
        return cls(labels, np.arange(len(labels), dtype=np.int32), False)

    def label_of(self, code):
        at = np.searchsorted(self.codes, code)
        if at < len(self.codes) and self.codes[at] == code:
            label = self.labels[at]
        elif self.integer:
            label = np.asarray(code).astype(self.labels.dtype)
        else:
            return None
        return label.item() if hasattr(label, "item") else label

    def encode(self, y, may_add):
        """The int32 labels of the rows of y, the classes afterwards and the
        names to give the library (None: labels name themselves)."""
        if self.integer:
            codes = _as_int32(y)
            if codes is None:
                raise ValueError("the labels of y are not whole numbers of int32 range as the classes' are")
            if not may_add:
                unknown = ~np.isin(codes, self.codes)
                if unknown.any():
                    raise ValueError("the target label(s) %s in y do not exist in the initial classes %s"
                                     % (np.unique(y[unknown]), self.labels))
            return codes, self, None
        distinct, inverse = np.unique(y, return_inverse=True)
        known = {label: code for label, code in zip(self.labels.tolist(), self.codes.tolist())}
        new = [label for label in distinct.tolist() if label not in known]
        if new and not may_add:
            raise ValueError("the target label(s) %s in y do not exist in the initial classes %s"
                             % (np.asarray(new), self.labels))
        classes = self
        if new:
            first = int(self.codes[-1]) + 1 if len(self.codes) else 0
            if first + len(new) - 1 > _INT32.max:
                raise ValueError("too many classes")
            added = np.arange(first, first + len(new), dtype=np.int32)
            known.update(zip(new, added.tolist()))
            labels = np.concatenate([self.labels, np.asarray(new, dtype=distinct.dtype)]) if len(self.labels) \
                else np.asarray(new, dtype=distinct.dtype)
            classes = _Classes(labels, np.concatenate([self.codes, added]), False)
        code_of_distinct = np.fromiter((known[label] for label in distinct.tolist()), np.int32, len(distinct))
        names = (code_of_distinct.tolist(), [str(label) for label in distinct.tolist()])
        return code_of_distinct[inverse.reshape(-1)], classes, names

    def with_codes(self, codes, dtype):
        """For integer labels: the classes of the int32 labels the library
        learnt together with those already known."""
        merged = np.union1d(self.codes, codes).astype(np.int32)
        return _Classes(merged.astype(dtype), merged, True)


# ---- The estimator ---------------------------------------------------------------

class Classifier(ClassifierMixin, BaseEstimator):
    """A Bayesian classifier of multivariate normal densities.

    Each class is modelled by one normal density per feature set, its mean and
    covariance learnt exactly from the rows of the class; a row is scored by
    the sum of the log densities of its sets plus the log class prior, and the
    probabilities are their normalised exponentials. With the default
    ``feature_sets="joint"`` the model is QDA-like (one full covariance per
    class); with ``feature_sets="naive"`` it is naive-Bayes-like (one variance
    per feature and class); given groups of columns model each group jointly
    and the groups independently.

    Beyond scikit-learn's QuadraticDiscriminantAnalysis and GaussianNB: a
    missing value (NaN) is marginalised out at training and at prediction;
    the prior of ``prior_strength`` pseudo-samples per class keeps a class
    with constant or collinear features, or fewer rows than features, usable
    in any units; features constant over all rows are left out; a class
    that still cannot score is named with the feature at fault and what would
    help; ``partial_fit`` learns more rows exactly (as fitting all of them at
    once); one fitted model may predict from many threads at once; the model
    is kept (and pickled) in the library's versioned stored format, which the
    command line ``mthb-classify``, C and C++ read and write.

    Parameters
    ----------
    feature_sets : {"joint", "naive"} or list of lists of int, default="joint"
        Which features are modelled jointly: all of them in one set
        ("joint"), one set per feature ("naive"), or the given groups of
        column indices (each index >= 0 and at most once per group, no group
        empty; a column in no group is not used).
    prior_strength : int, default=mthb's default prior strength (3)
        K >= 0 pseudo-samples per class at the mean of all rows, with each
        feature's pooled within-class variance and no covariance, folded into
        every class; 0 turns the prior off (the plain maximum-likelihood
        estimates, as QuadraticDiscriminantAnalysis with the population
        covariance).
    class_priors : {"uniform", "frequencies"}, array-like or dict, default="uniform"
        The class priors: every class alike ("uniform"), each class's share
        of the rows learnt ("frequencies"), or given: an array-like of one
        positive weight per class in the order of ``classes_``, or a dict
        ``{label: weight}``; given weights are normalised over the classes.
    missing : {"marginalise", "error"}, default="marginalise"
        What a NaN value is: a missing feature ("marginalise": the sets holding
        it do not learn the row, and are evaluated on their other features
        when scoring; a row with every feature missing gets the class priors),
        or an error ("error"). An infinite value is refused under both.
    n_jobs : int, default=None
        Threads that score a large block at prediction (scikit-learn's
        convention: None is 1, -1 all processors). The result does not depend
        on it.

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
        The class labels; the columns of ``predict_proba`` follow their order.
    class_count_ : ndarray of shape (n_classes,)
        The rows learnt by each class (without the prior's pseudo-samples).
    class_prior_ : ndarray of shape (n_classes,)
        The class priors the model predicts with.
    left_out_features_ : ndarray of int
        The features left out as constant over all rows learnt.
    feature_sets_ : list of lists of int
        The feature sets the model scores with (``feature_sets`` without the
        features left out).
    n_features_in_ : int
        The number of features (columns) of the rows.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        The column names, when ``X`` was a DataFrame with string column names.

    See Also
    --------
    sklearn.discriminant_analysis.QuadraticDiscriminantAnalysis : the
        joint model without a prior, by the sample covariance.
    sklearn.naive_bayes.GaussianNB : the naive model, smoothed by a fraction
        of the largest variance.
    mthb.dask.fit : training on the partitions of a Dask collection.

    Examples
    --------
    >>> import mthb
    >>> from sklearn.datasets import load_iris
    >>> X, y = load_iris(return_X_y=True)
    >>> model = mthb.Classifier().fit(X, y)
    >>> model.predict(X[:2])
    array([0, 0])
    """

    def __init__(self, feature_sets="joint", prior_strength=_core.DEFAULT_PRIOR_STRENGTH, class_priors="uniform",
                 missing="marginalise", n_jobs=None):
        self.feature_sets = feature_sets
        self.prior_strength = prior_strength
        self.class_priors = class_priors
        self.missing = missing
        self.n_jobs = n_jobs

    # -- Learning

    def fit(self, X, y):
        """Learns the rows of X afresh.

        A fit that fails leaves the model as it was.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The rows; NaN is a missing value (under ``missing="marginalise"``).
            float64 arrays are read in place (C or Fortran order, or any
            strides), others are converted once.
        y : array-like of shape (n_samples,)
            The class label of each row.

        Returns
        -------
        self : Classifier
            The fitted model.

        Raises
        ------
        mthb.DataError
            When a class cannot score (the message names the class, the
            feature and what would help), or a value is refused.
        """
        with self._restoring_on_failure():
            X, y = self._validate_data(X, y, dtype=np.float64, force_all_finite=False)
            if y.dtype.kind not in "biu":
                check_classification_targets(y)
            codes = _as_int32(y)
            if codes is not None:
                names = None
                # Given class priors are matched with the classes before the fit.
                classes = None if isinstance(self.class_priors, str) else _Classes.of(np.unique(y))
            else:
                codes, classes, names = _Classes(y[:0], [], False).encode(y, True)
            core = self._new_core()
            self._set_finalize_options(core, classes)
            with self._library(classes or _Classes(y[:0], [], True)):
                core.fit(X, codes, names)
            if classes is None:
                classes = _Classes(np.zeros(0, dtype=y.dtype), [], True).with_codes(core.classes()[0], y.dtype)
            self._adopt(core, classes, declared=False)
        return self

    def partial_fit(self, X, y, classes=None):
        """Learns more rows: afterwards the model is the one that fitting all
        the rows learnt so far at once gives (within rounding).

        A first call fits an empty model. Labels not seen before add classes,
        unless ``classes`` was given, which declares every class up front (as
        scikit-learn's incremental estimators do); a declared class without a
        row has probability 0. A call that fails leaves the model as it was.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The rows, of the width learnt so far.
        y : array-like of shape (n_samples,)
            Their labels.
        classes : array-like of shape (n_classes,), default=None
            Every class there will be; on the first call only (later calls
            may repeat it).

        Returns
        -------
        self : Classifier
            The model.
        """
        first = not hasattr(self, "_core")
        with self._restoring_on_failure():
            X, y = self._validate_data(X, y, reset=first, dtype=np.float64, force_all_finite=False)
            if y.dtype.kind not in "biu":
                check_classification_targets(y)
            if classes is not None:
                declared = np.unique(np.asarray(classes))
                known_classes = None if first else self._declared if self._declared is not None else self.classes_
                if known_classes is not None and not np.array_equal(declared, np.unique(known_classes)):
                    raise ValueError("`classes=%r` is not the same as the classes of the model, %r"
                                     % (classes, known_classes))
            if first:
                self._declared = declared if classes is not None else None
                known = _Classes.of(self._declared) if classes is not None else \
                    _Classes(np.zeros(0, dtype=y.dtype), [], _as_int32(y) is not None)
                core = self._new_core()
            else:
                known, core = self._classes, self._core
            may_add = self._declared is None
            codes, after, names = known.encode(y, may_add)
            if after.integer and may_add and not isinstance(self.class_priors, str):
                after = after.with_codes(np.unique(codes), after.labels.dtype)
            self._set_finalize_options(core, after)
            with self._library(after):
                core.partial_fit(X, codes, names)
            if after.integer and may_add:
                after = after.with_codes(core.classes()[0], after.labels.dtype)
            self._adopt(core, after, declared=self._declared is not None)
        return self

    # -- Prediction

    def predict(self, X):
        """The most probable class of each row.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The rows; NaN is a missing value (under ``missing="marginalise"``).

        Returns
        -------
        y : ndarray of shape (n_samples,)
            The label of the most probable class (the first in the order of
            ``classes_`` of equally probable ones).
        """
        X = self._checked_rows(X)
        with self._library(self._classes):
            codes = self._core.predict(X, self._threads())
        return self._labels_of(codes)

    def predict_proba(self, X):
        """The probability of each class for each row.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The rows; NaN is a missing value (under ``missing="marginalise"``).

        Returns
        -------
        P : ndarray of shape (n_samples, n_classes)
            The class priors times the class likelihoods, normalised; the
            columns follow ``classes_``.
        """
        return self._scores(X, "predict_proba", 0.0)

    def predict_log_proba(self, X):
        """The natural log of the probability of each class for each row.

        Computed as a log-softmax, so it stays finite where a probability
        underflows to 0.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The rows.

        Returns
        -------
        log_P : ndarray of shape (n_samples, n_classes)
            The log-probabilities; the columns follow ``classes_``.
        """
        return self._scores(X, "predict_log_proba", -np.inf)

    def log_likelihoods(self, X):
        """The log density of each row under each class, without the class prior.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The rows.

        Returns
        -------
        L : ndarray of shape (n_samples, n_classes)
            The log-likelihoods; the columns follow ``classes_``.
        """
        return self._scores(X, "log_likelihoods", -np.inf)

    # -- Stored form

    def save(self, path):
        """Writes the model to a file in the library's stored format.

        The file is written safely: a regular file is replaced only once the
        whole model is on disk, and a failure leaves it as it was.
        ``mthb-classify predict``, :func:`mthb.load`, C and C++ read it.

        Parameters
        ----------
        path : str or os.PathLike
            The file (as for ``open``: ``"-"`` is a file of that name).

        Raises
        ------
        mthb.FileError
            When the file cannot be written.
        """
        check_is_fitted(self)
        with self._library(self._classes, path=path):
            self._core.save(_file_path(path))

    def to_bytes(self):
        """The model in the library's stored format, as :meth:`save` writes it.

        Returns
        -------
        data : bytes
            The stored record; :func:`mthb.from_bytes` reads it.
        """
        check_is_fitted(self)
        with self._library(self._classes):
            return self._core.serialize()

    def __getstate__(self):
        # A copy: the state of Python 3.11 may be the object's own __dict__.
        state = dict(super().__getstate__())
        core = state.pop("_core", None)
        state.pop("_classes", None)
        if core is not None:
            state[_STORED] = core.serialize()
        return state

    def __setstate__(self, state):
        state = dict(state)
        stored = state.pop(_STORED, None)
        super().__setstate__(state)
        if stored is not None:
            core = _core.Estimator()
            with self._library(None):
                core.load(stored)
            self._core = core
            self._classes = _Classes(self.classes_, self._codes, self._integer_labels)

    def __sklearn_is_fitted__(self):
        return hasattr(self, "_core")

    def _more_tags(self):
        return {
            "allow_nan": self.missing == "marginalise",
            "_xfail_checks": {
                "check_fit2d_1sample": (
                    "one row makes every feature constant over the rows learnt, which the estimator refuses "
                    "with its own message (the feature, and that nothing tells the classes apart) rather than "
                    "with the words '1 sample' or 'one class' this check looks for"),
            },
        }

    # -- Helpers

    def _threads(self):
        return max(1, int(effective_n_jobs(self.n_jobs)))

    def _checked_rows(self, X):
        check_is_fitted(self)
        return self._validate_data(X, reset=False, dtype=np.float64, force_all_finite=False)

    def _scores(self, X, method, absent):
        X = self._checked_rows(X)
        with self._library(self._classes):
            if method == "log_likelihoods":
                values = self._core.log_likelihoods(X, self._threads())
            else:
                values = getattr(self._core, method)(X, self._threads(), False)[0]
        if self._columns is None:
            return values
        full = np.full((values.shape[0], len(self.classes_)), absent)
        full[:, self._columns] = values
        return full

    def _labels_of(self, codes):
        classes = self._classes
        if classes.integer:
            return codes.astype(classes.labels.dtype, copy=False)
        return classes.labels.take(np.searchsorted(classes.codes, codes))

    def _new_core(self):
        core = _core.Estimator()
        kind, groups = _feature_sets_option(self.feature_sets)
        _setting(core.set_feature_sets, "feature_sets", self.feature_sets, kind, groups)
        return core

    def _set_finalize_options(self, core, classes):
        """The options that take effect at the next finalize, and the
        missing-value policy, from the parameters."""
        strength = _int32_parameter("prior_strength", self.prior_strength)
        _setting(core.set_prior_strength, "prior_strength", self.prior_strength, strength)
        kind, labels, priors = _class_priors_option(self.class_priors, classes)
        _setting(core.set_class_priors, "class_priors", self.class_priors, kind, labels, priors)
        if self.missing not in _MISSING:
            raise ValueError("missing must be 'marginalise' or 'error', got %r" % (self.missing,))
        core.set_missing(_MISSING[self.missing])

    def _adopt(self, core, classes, declared):
        """Takes a core estimator that has learnt, and its classes."""
        labels, rows, priors = core.classes()
        at = np.searchsorted(classes.codes, labels)
        self._core = core
        self._classes = classes
        self.classes_ = classes.labels
        self._codes = classes.codes
        self._integer_labels = classes.integer
        self._columns = None if len(labels) == len(classes.codes) else at
        self.class_count_ = np.zeros(len(classes.codes), dtype=np.int64)
        self.class_count_[at] = rows
        self.class_prior_ = np.zeros(len(classes.codes))
        self.class_prior_[at] = priors
        self.left_out_features_ = np.asarray(core.left_out(), dtype=np.intp)
        self.feature_sets_ = core.feature_sets()
        if not declared:
            self._declared = None

    @contextlib.contextmanager
    def _library(self, classes, path=None):
        """Raises the library's failures as mthb errors."""
        try:
            yield
        except _core.LibraryFailure as failure:
            raise _errors.from_failure(failure.args[0], class_label_of=classes.label_of if classes else None,
                                       params=self.get_params(deep=False), path=path) from None

    @contextlib.contextmanager
    def _restoring_on_failure(self):
        """A failing fit leaves the fitted attributes as they were."""
        before = dict(self.__dict__)
        try:
            yield
        except BaseException:
            self.__dict__.clear()
            self.__dict__.update(before)
            raise


# ---- Options --------------------------------------------------------------------

def _int32_parameter(name, value):
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, got %r" % (name, value)) from None
    if not _INT32.min <= value <= _INT32.max:
        raise ValueError("%s=%d is out of range" % (name, value))
    return value


def _setting(setter, name, value, *arguments):
    """Calls an option setter; the library's refusal as a ValueError naming
    the parameter."""
    try:
        setter(*arguments)
    except _core.LibraryFailure as failure:
        fields = failure.args[0]
        raise _errors.DataError("%s=%r is refused by the estimator (%s: %s)"
                                % (name, value, fields["status_name"], fields["status_meaning"]),
                                status=fields["status"], status_name=fields["status_name"],
                                status_meaning=fields["status_meaning"], cause="bad_argument", advice=[],
                                text=fields["text"]) from None


def _feature_sets_option(feature_sets):
    if isinstance(feature_sets, str):
        if feature_sets not in _FEATURE_SETS:
            raise ValueError("feature_sets must be 'joint', 'naive' or a list of lists of column indices, got %r"
                             % (feature_sets,))
        return _FEATURE_SETS[feature_sets], []
    try:
        groups = [[_int32_parameter("feature_sets", index) for index in group] for group in feature_sets]
    except TypeError:
        raise TypeError("feature_sets must be 'joint', 'naive' or a list of lists of column indices, got %r"
                        % (feature_sets,)) from None
    return _core.FEATURE_SETS_GROUPS, groups


def _class_priors_option(class_priors, classes):
    if isinstance(class_priors, str):
        if class_priors not in _CLASS_PRIORS:
            raise ValueError("class_priors must be 'uniform', 'frequencies', an array-like or a dict, got %r"
                             % (class_priors,))
        return _CLASS_PRIORS[class_priors], [], []
    if isinstance(class_priors, dict):
        labels, priors = [], []
        for label, prior in class_priors.items():
            if classes.integer:
                code = _as_int32(np.asarray([label]))
                if code is None:
                    raise ValueError("class_priors names %r, which is not a class label" % (label,))
                code = int(code[0])
            else:
                at = np.flatnonzero(classes.labels == label)
                if len(at) == 0:
                    raise ValueError("class_priors names %r, which is not among the classes %s"
                                     % (label, classes.labels))
                code = int(classes.codes[at[0]])
            labels.append(code)
            priors.append(float(prior))
        return _core.CLASS_PRIORS_GIVEN, labels, priors
    priors = np.asarray(class_priors, dtype=np.float64).reshape(-1)
    if len(priors) != len(classes.codes):
        raise ValueError("class_priors has %d entries for %d classes" % (len(priors), len(classes.codes)))
    return _core.CLASS_PRIORS_GIVEN, classes.codes.tolist(), priors.tolist()


# ---- Models from the stored format -------------------------------------------

def from_bytes(data, *, memory_limit=None):
    """Reads a model from the bytes of the library's stored format.

    Parameters
    ----------
    data : bytes-like
        A stored model (:meth:`Classifier.to_bytes`, a file of
        ``mthb-classify train``, of the C or C++ interface).
    memory_limit : int, default=None
        The most bytes the model may take (None: the library's default,
        8 GiB); a record that would need more is refused before it is read.

    Returns
    -------
    model : Classifier
        The fitted model, its parameters those the record stores.
    """
    core = _core.Estimator()
    if memory_limit is not None:
        _setting(core.set_memory_limit, "memory_limit", memory_limit, _int64(memory_limit))
    model = Classifier()
    with model._library(None):
        core.load(data)
        if core.state() != _core.STATE_READY:
            core.finalize()  # says why the statistics cannot score
    labels, _, _ = core.classes()
    names = core.class_names()
    if all(name == str(label) for name, label in zip(names, labels.tolist())):
        classes = _Classes(labels.astype(np.int64), labels, True)
    else:
        classes = _Classes(np.asarray(names), labels, False)
    kind, groups = core.feature_sets_option()
    feature_sets = {_core.FEATURE_SETS_JOINT: "joint", _core.FEATURE_SETS_NAIVE: "naive"}.get(kind, groups)
    kind, given_labels, given_priors = core.class_priors_option()
    class_priors = {_core.CLASS_PRIORS_UNIFORM: "uniform", _core.CLASS_PRIORS_FREQUENCIES: "frequencies"}.get(kind)
    if class_priors is None:
        class_priors = {classes.label_of(code): prior for code, prior in zip(given_labels, given_priors)}
    missing = {v: k for k, v in _MISSING.items()}[core.missing()]
    model.set_params(feature_sets=feature_sets, prior_strength=core.prior_strength(), class_priors=class_priors,
                     missing=missing)
    model.n_features_in_ = core.feature_count()
    model._adopt(core, classes, declared=False)
    return model


def load(path, *, memory_limit=None):
    """Reads a model file of the library's stored format.

    Reads files of :meth:`Classifier.save`, of ``mthb-classify train`` and
    ``mthb-train-mpi`` (their class names become ``classes_``), and of the C
    and C++ interfaces.

    Parameters
    ----------
    path : str or os.PathLike
        The file (as for ``open``: ``"-"`` is a file of that name).
    memory_limit : int, default=None
        The most bytes the model may take (None: the library's default,
        8 GiB); the file is read in steps bounded by the bytes present and
        refused beyond the limit.

    Returns
    -------
    model : Classifier
        The fitted model.
    """
    limit = _core.DEFAULT_MEMORY_LIMIT if memory_limit is None else _int64(memory_limit)
    try:
        data = _core.read_file(_file_path(path), limit)
    except _core.LibraryFailure as failure:
        raise _errors.from_failure(failure.args[0], path=path) from None
    return from_bytes(data, memory_limit=memory_limit)


def _file_path(path):
    """A path as the file services take it. They read "-" as the standard
    input or output, as the command line does; here a path names a file, as
    for open()."""
    path = os.fsencode(path)
    return b"./-" if path == b"-" else path


def _int64(value):
    value = operator.index(value)
    if not 0 < value < 2 ** 63:
        raise ValueError("memory_limit must be a positive number of bytes, got %r" % (value,))
    return value
