"""mthb: a Bayesian classifier of multivariate normal densities.

:class:`Classifier` is a scikit-learn estimator over the mthb library (QDA-like
by default, naive-Bayes-like with ``feature_sets="naive"``); :func:`load` and
:func:`from_bytes` read models of its stored format; :mod:`mthb.dask` trains
one model over the partitions of a Dask collection.
"""
from . import _core
from ._classifier import Classifier, from_bytes, load
from ._errors import DataError, Error, FileError, FormatError, NotFittedError, ResourceError

__version__ = _core.VERSION

__all__ = ["Classifier", "load", "from_bytes", "Error", "DataError", "FormatError", "NotFittedError",
           "ResourceError", "FileError"]
