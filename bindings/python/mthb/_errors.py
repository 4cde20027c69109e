"""Exceptions of the mthb package: the library's failure record as Python.

The library describes every failure of learning, prediction and loading as
data (which class, row, feature or pair of features; the cause; what would
help) and as one sentence. The exceptions carry both: the message is the
library's sentence followed by its advice phrased in the parameter names of
:class:`mthb.Classifier`, and the attributes carry the data.
"""
import os

from sklearn.exceptions import NotFittedError as _SklearnNotFittedError

from . import _core

__all__ = ["Error", "DataError", "FormatError", "NotFittedError", "ResourceError", "FileError"]

# The names of the causes, by their code (the CAUSE_* constants of _core).
_CAUSES = {
    getattr(_core, name): name[len("CAUSE_"):].lower() for name in dir(_core) if name.startswith("CAUSE_")
}

_FIELDS = ("status", "status_name", "status_meaning", "cause", "advice", "class_index", "label",
           "class_label", "set", "feature", "other_feature", "row", "expected", "found", "value",
           "format_reason", "format_reason_text", "offset", "text", "partition")


class Error(Exception):
    """A failure reported by the mthb library.

    The message is the library's sentence, with what would help phrased in the
    parameters of :class:`mthb.Classifier`. Fields that do not apply to the
    failure hold -1 (indices, counts), 0.0 (``value``) or None.

    Attributes
    ----------
    status : int
        The library's status, negative.
    status_name : str
        Its name, e.g. ``"STATUS_DEGENERATE"``.
    status_meaning : str
        What the status means, in one line.
    cause : str
        What went wrong: ``"constant_feature"``, ``"duplicate_features"``,
        ``"too_few_samples"``, ``"singular"``, ``"not_finite"``, ``"width"``,
        ``"bad_format"``, ``"not_fitted"``, ... (``"none"`` when unknown).
    advice : list of str
        What would help, in the parameters of :class:`mthb.Classifier`.
    class_index : int
        The class concerned, in the order of the library's classes, or -1.
    class_label : object
        Its label as given in ``y`` (an element of ``classes_``), or None.
    label : int
        Its int32 label inside the library, or -1.
    set : int
        The feature set concerned, in the order of the sets, or -1.
    feature, other_feature : int
        The column(s) concerned, or -1.
    row : int
        The row of the block given (of the partition, for
        :func:`mthb.dask.fit`), or -1.
    expected, found : int
        What was expected and found (a width, rows, bytes), or -1.
    value : float
        The value concerned (a constant, an offending value), or 0.0.
    format_reason : int
        For bytes that are not a stored model: the reason's code.
    format_reason_text : str
        Its text, or "".
    offset : int
        The byte offset of a format problem, or -1.
    text : str
        The library's sentence alone, without the advice.
    partition : int or None
        The partition that failed, for :func:`mthb.dask.fit`.
    """

    def __init__(self, message, **fields):
        super().__init__(message)
        for name in _FIELDS:
            setattr(self, name, fields.get(name))

    def _fields(self):
        return {name: getattr(self, name, None) for name in _FIELDS}

    def __reduce__(self):
        # Exceptions travel between processes (Dask workers) by pickle.
        return (_rebuild, (type(self), str(self.args[0]) if self.args else "", self._fields()))


class DataError(Error, ValueError):
    """Rows, labels or options that the library cannot learn or score."""


class FormatError(Error, ValueError):
    """Bytes that are not a stored mthb model."""


class NotFittedError(Error, _SklearnNotFittedError):
    """A model asked to predict or to be saved before it has learnt."""


class ResourceError(Error, MemoryError):
    """Out of memory, or a model beyond the memory limit."""


class FileError(Error, OSError):
    """A model file that could not be read or written."""

    def __init__(self, message, **fields):
        code = fields.pop("errno", None) or None
        filename = fields.pop("filename", None)
        OSError.__init__(self, code, message, filename)
        for name in _FIELDS:
            setattr(self, name, fields.get(name))

    def __str__(self):
        return "%s: %r" % (self.strerror, self.filename) if self.filename is not None else str(self.strerror)

    def __reduce__(self):
        fields = self._fields()
        fields.update(errno=self.errno, filename=self.filename)
        return (_rebuild, (type(self), self.strerror, fields))


def _rebuild(cls, message, fields):
    return cls(message, **fields)


def _advice(bits, fields, params, class_label):
    """The library's advice bits in the words of the Classifier's parameters."""
    phrases = []
    feature, other = fields["feature"], fields["other_feature"]
    if bits & _core.ADVICE_PRIOR:
        strength = (params or {}).get("prior_strength")
        if strength:
            phrases.append("raise prior_strength above %d" % strength)
        else:
            phrases.append("set prior_strength above 0 (a prior of pseudo-samples)")
    if bits & _core.ADVICE_LEAVE_OUT:
        if feature >= 0 and other >= 0:
            phrases.append("leave feature %d or feature %d out of feature_sets" % (feature, other))
        elif feature >= 0:
            phrases.append("leave feature %d out of feature_sets" % feature)
        else:
            phrases.append("leave the features named out of feature_sets")
    if bits & _core.ADVICE_NAIVE:
        phrases.append('use feature_sets="naive" (one set per feature)')
    if bits & _core.ADVICE_SMALLER_SETS:
        phrases.append("split feature_sets into smaller groups")
    if bits & _core.ADVICE_MORE_ROWS:
        phrases.append("give more rows of class %r" % (class_label,) if class_label is not None
                       else "give more rows of the class")
    if bits & _core.ADVICE_RESCALE:
        phrases.append("express feature %d in other units" % feature if feature >= 0
                       else "express the features in other units")
    return phrases


def from_failure(fields, *, class_label_of=None, params=None, path=None, partition=None):
    """The exception for a failure record of the library (a dict of _core).

    class_label_of maps the library's int32 label to the label of ``y``;
    params are the Classifier's parameters the advice is phrased in; path is
    the file of a read or write; partition the Dask partition that failed.
    """
    fields = dict(fields)
    cause = fields["cause"]
    class_label = None
    if fields["class_index"] >= 0 and class_label_of is not None:
        class_label = class_label_of(fields["label"])
    advice = _advice(fields["advice"], fields, params, class_label)
    text = fields["text"]
    message = text
    if advice:
        message += " (to fit it: " + "; or ".join(advice) + ")"
    if partition is not None:
        message = "partition %d: %s" % (partition, message)
    fields.update(cause=_CAUSES.get(cause, "none"), advice=advice, class_label=class_label, partition=partition)
    system_errno = fields.pop("errno", 0)
    if system_errno:
        return FileError("%s (%s)" % (os.strerror(system_errno), fields["status_name"]), errno=system_errno,
                         filename=path, **fields)
    if fields["status"] == _core.STATUS_OUT_OF_MEMORY or cause == _core.CAUSE_TOO_LARGE:
        cls = ResourceError
    elif cause == _core.CAUSE_BAD_FORMAT:
        cls = FormatError
    elif cause == _core.CAUSE_NOT_FITTED:
        cls = NotFittedError
    elif cause == _core.CAUSE_RESOURCES:
        cls = FileError if path is not None else Error
    else:
        cls = DataError
    if cls is FileError:
        return FileError(message, errno=0, filename=path, **fields)
    return cls(message, **fields)
