"""The Classifier against scikit-learn's own estimators on its data sets, and
against numpy evaluations of the same Gaussian models."""
import warnings

import numpy as np
import pytest
from conftest import log_gaussian, population_statistics, softmax
from sklearn.datasets import load_digits, load_iris, load_wine
from sklearn.discriminant_analysis import QuadraticDiscriminantAnalysis
from sklearn.model_selection import StratifiedKFold, cross_val_score
from sklearn.naive_bayes import GaussianNB

import mthb


def qda_population_proba(qda, X):
    """QDA's probabilities with each class covariance rescaled from the sample
    divisor (n - 1) to the population divisor n, from its fitted means,
    rotations and scalings."""
    n = np.bincount(np.searchsorted(qda.classes_, qda._y_fitted))
    scores = []
    for k, (mean, rotation, scaling) in enumerate(zip(qda.means_, qda.rotations_, qda.scalings_)):
        scaling = scaling * (n[k] - 1) / n[k]
        z = (X - mean) @ rotation / np.sqrt(scaling)
        scores.append(-0.5 * (np.sum(np.log(scaling)) + np.sum(z * z, axis=1)) + np.log(qda.priors_[k]))
    return softmax(np.column_stack(scores))


def fitted_qda(X, y, **params):
    qda = QuadraticDiscriminantAnalysis(**params).fit(X, y)
    qda._y_fitted = y
    return qda


def test_joint_without_prior_is_qda_with_the_population_covariance(data_set):
    name, X, y = data_set
    qda = fitted_qda(X, y)
    model = mthb.Classifier(prior_strength=0, class_priors="frequencies").fit(X, y)
    expected = qda_population_proba(qda, X)
    np.testing.assert_allclose(model.predict_proba(X), expected, rtol=0, atol=1e-9, err_msg=name)
    np.testing.assert_array_equal(model.classes_, qda.classes_)
    # Log-probabilities: the logs of the same numbers where they are
    # representable, and finite where a probability underflows.
    log_p = model.predict_log_proba(X)
    assert np.isfinite(log_p).all()
    shown = expected > 1e-300
    np.testing.assert_allclose(log_p[shown], np.log(expected[shown]), rtol=1e-9, atol=1e-9)


def test_naive_without_prior_is_gaussian_nb(data_set):
    name, X, y = data_set
    nb = GaussianNB(var_smoothing=0).fit(X, y)
    model = mthb.Classifier(feature_sets="naive", prior_strength=0, class_priors="frequencies").fit(X, y)
    np.testing.assert_allclose(model.predict_proba(X), nb.predict_proba(X), rtol=0, atol=1e-9, err_msg=name)
    np.testing.assert_array_equal(model.predict(X), nb.predict(X))


@pytest.mark.parametrize("as_dict", [False, True])
def test_given_class_priors_are_qdas_priors(as_dict):
    X, y = load_wine(return_X_y=True)
    priors = np.array([0.5, 0.2, 0.3])
    qda = fitted_qda(X, y, priors=priors)
    given = dict(zip(np.unique(y).tolist(), (priors * 7).tolist())) if as_dict else priors * 7  # normalised
    model = mthb.Classifier(prior_strength=0, class_priors=given).fit(X, y)
    np.testing.assert_allclose(model.predict_proba(X), qda_population_proba(qda, X), rtol=0, atol=1e-9)
    np.testing.assert_allclose(model.class_prior_, priors, rtol=1e-12)


def test_feature_groups_are_independent_gaussians_of_their_columns():
    X, y = load_iris(return_X_y=True)
    groups = [[0, 2], [3], [1]]
    model = mthb.Classifier(feature_sets=groups, prior_strength=0).fit(X, y)
    scores = np.zeros((len(X), 3))
    for k in range(3):
        for g in groups:
            rows = X[y == k][:, g]
            covariance = np.atleast_2d(np.cov(rows, rowvar=False, bias=True))
            scores[:, k] += log_gaussian(X[:, g], rows.mean(axis=0), covariance)
    np.testing.assert_allclose(model.log_likelihoods(X), scores, rtol=1e-10)
    np.testing.assert_allclose(model.predict_proba(X), softmax(scores), rtol=0, atol=1e-10)
    assert model.feature_sets_ == groups


def test_missing_values_are_marginalised_at_training_and_prediction():
    X, y = load_wine(return_X_y=True)
    rng = np.random.default_rng(3)
    X = X.copy()
    holes = rng.random(X.shape) < 0.02
    X[holes] = np.nan
    X[5] = np.nan  # a row of nothing but missing values
    model = mthb.Classifier(prior_strength=0, class_priors="frequencies").fit(X, y)
    # One joint set: a row with a missing value teaches it nothing, but counts
    # for its class's frequency.
    statistics = population_statistics(X, y, range(3))
    frequencies = np.bincount(y) / len(y)
    np.testing.assert_array_equal(model.class_count_, np.bincount(y))
    np.testing.assert_allclose(model.class_prior_, frequencies, rtol=1e-12)
    scores = np.zeros((len(X), 3))
    for i, row in enumerate(X):
        seen = ~np.isnan(row)
        for k, (mean, covariance, _) in enumerate(statistics):
            if seen.any():
                scores[i, k] = log_gaussian(row[seen], mean[seen], covariance[np.ix_(seen, seen)])[0]
    expected = softmax(scores + np.log(frequencies))
    np.testing.assert_allclose(model.predict_proba(X), expected, rtol=0, atol=1e-9)
    np.testing.assert_allclose(model.predict_proba(X[5:6]), [frequencies], rtol=1e-12)


def test_digits_with_the_default_prior_where_qda_fails():
    # Shuffled stratified folds (the folds in file order keep each writer's
    # digits together, which costs every model some points), averaged over
    # five shuffles.
    X, y = load_digits(return_X_y=True)
    folds = [StratifiedKFold(5, shuffle=True, random_state=seed) for seed in range(5)]
    ours = np.mean([cross_val_score(mthb.Classifier(), X, y, cv=cv).mean() for cv in folds])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        theirs = np.mean([cross_val_score(QuadraticDiscriminantAnalysis(), X, y, cv=cv).mean() for cv in folds])
    qda_warned = any("collinear" in str(w.message) for w in caught)
    assert ours >= 0.97, ours
    assert qda_warned or theirs < ours, theirs
