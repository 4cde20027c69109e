/*
 * mthb.h - a Bayesian classifier built from multivariate normal densities.
 *
 * A feature pattern is one observation: a value per feature, optionally an
 * uncertainty per feature, and the list of features whose values are invalid.
 * A multivariate normal density learns mean and covariance from patterns and
 * yields log densities; a Bayesian category model holds one density per
 * dependent feature set (a group of features modelled jointly), learns from
 * labelled samples one at a time and scores patterns. Classification ranks the
 * candidates of a pattern by normalised probability.
 *
 * Conventions
 *  - Every function returns a signed 32-bit status: negative on failure, zero or
 *    positive on success. Test the sign only. A positive status is a sibling
 *    service's own success code handed up unchanged.
 *  - Results travel through out-parameters, which come last. A scalar
 *    out-parameter is written only on success. An output container (a vector, a
 *    result) may be resized or partly written when a later step fails.
 *  - The caller owns every record. Records are plain structures with public
 *    fields, handled through construct, constructCopy, assign and destruct:
 *    construct turns raw storage into an empty record; constructCopy makes a copy
 *    in raw storage; assign copies into a constructed record; destruct releases
 *    a record's members, after which the storage may be constructed again.
 *    A failed construct or constructCopy leaves nothing to destruct.
 *  - Pointers are trusted: each must designate storage or a constructed record
 *    of the stated type (null is not tested unless a function says so).
 *  - The library keeps no state, takes no locks and starts no threads. Distinct
 *    records may be used from different threads at once; one record needs the
 *    caller's serialisation, even for scoring, which writes a density's cache.
 *  - Failures other than the three codes below come unchanged from the sibling
 *    modules: csys.h (memory), cstd.h (containers), cmath_nmmatrix.h (matrices).
 *
 * The header compiles as C99 and as C++.
 */
#ifndef MTHB_H
#define MTHB_H

#include <stdint.h>

#include "csys.h"
#include "cstd.h"
#include "cmath_nmmatrix.h"

#if defined(_WIN32)
#define MTHB_API __declspec(dllexport)
#else
#define MTHB_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Statuses of mthb ----------------------------------------------------- */

/** The log density of a density that has learnt no sample, or whose covariance
 *  is singular: a zero determinant, a zero variance or a correlation of
 *  magnitude 1. (-2147480735) */
#define STATUS_DEGENERATE ((int32_t)0x80000B61)
/** Shapes that disagree: a training batch whose samples have another number of
 *  values than the density, a pattern whose length differs from the density on
 *  the marginalising way, a malformed pattern, a feature index outside the
 *  pattern. (-2147480734) */
#define STATUS_DIMENSION_MISMATCH ((int32_t)0x80000B62)
/** A category model whose densities are not one per dependent feature set.
 *  (-2147482238) */
#define STATUS_MODEL_INCONSISTENT ((int32_t)0x80000582)
/** A training update that would take a sample count past INT32_MAX.
 *  (-2147480733) */
#define STATUS_COUNT_OVERFLOW ((int32_t)0x80000B63)

/* Clean-up entry kinds exchanged with the executor of csys.h. */
#define CLEANUP_ON_FAILURE CSYS_CLEANUP_ON_FAILURE
#define CLEANUP_ALWAYS CSYS_CLEANUP_ALWAYS

/* ---- Records -------------------------------------------------------------- */

/**
 * One observation. Fill and read the three vectors with the container services
 * of cstd.h (cstd_vectord_pushBack, cstd_vector32s_assignElements, ...).
 *  values:          value i belongs to feature i, for i below n = number of values.
 *  uncertainties:   empty (no uncertainty) or exactly n entries, uncertainty i in
 *                   the units of value i.
 *  invalidFeatures: indices, from 0 to n - 1 and each at most once, of the
 *                   features whose values are invalid in this pattern.
 */
typedef struct cmath_featurePattern {
    cstd_vectord values;
    cstd_vectord uncertainties;
    cstd_vector32s invalidFeatures;
} cmath_featurePattern;

/** One entry of a classification: a category and its probability. Plain data. */
typedef struct cmath_categoryResult {
    int32_t category;
    double probability;
} cmath_categoryResult;

/* Value vectors: generic vectors (cstd.h) whose elements are records of one type,
 * built with the record's size and element table. Use the cstd_vector_<type>_*
 * families below, or the generic cstd_vector__* operations. */
typedef cstd_vector cstd_vector_cmath_featurePattern;
typedef cstd_vector cstd_vector_cmath_categoryResult;
typedef cstd_vector cstd_vector_cmath_PDFMultivariateNormal;
typedef cstd_vector cstd_vector_cmath_categoryModelBayesian;

/** A ranked classification: a value vector of cmath_categoryResult, the most
 *  probable first after a classification. Read it with the
 *  cstd_vector_cmath_categoryResult_* operations. */
typedef cstd_vector_cmath_categoryResult cmath_classifierResult;

/**
 * A multivariate normal density over n features.
 *  identifier:        the category it stands for; the caller sets it.
 *  mean:              n x 1 mean of the samples learnt.
 *  covariance:        n x n population covariance of the samples learnt, widened
 *                     by their uncertainties. A 1 x 1 [+infinity] marks a
 *                     one-feature density without information.
 *  sampleCount:       samples learnt; 0 means untrained.
 *  inverseValid:      1 while inverseCovariance and logDeterminant belong to the
 *                     present covariance, else 0.
 *  inverseCovariance: cached inverse of covariance.
 *  logDeterminant:    cached natural log of the determinant of covariance.
 */
typedef struct cmath_PDFMultivariateNormal {
    int32_t identifier;
    cmath_nmmatrix mean;
    cmath_nmmatrix covariance;
    int32_t sampleCount;
    int32_t inverseValid;
    cmath_nmmatrix inverseCovariance;
    double logDeterminant;
} cmath_PDFMultivariateNormal;

/**
 * One category of the Bayesian classifier.
 *  identifier:           the category; the caller sets it.
 *  dependentFeatureSets: the feature sets, each a cstd_vector32 of feature
 *                        indices (read as signed 32-bit positions in a pattern).
 *  densities:            empty before the first adaptation, then density i
 *                        models the features of set i.
 */
typedef struct cmath_categoryModelBayesian {
    int32_t identifier;
    cstd_vector_vector32 dependentFeatureSets;
    cstd_vector_cmath_PDFMultivariateNormal densities;
} cmath_categoryModelBayesian;

/* ---- Feature pattern ------------------------------------------------------- */

/** Constructs an empty pattern (three empty vectors) in raw storage.
 *  Returns the status of the last construction, or the first failure (the
 *  vectors built before it are released again). */
MTHB_API int32_t cmath_featurePattern_construct(cmath_featurePattern *pattern);

/** Constructs pattern as a copy of source (values, uncertainties, invalid
 *  features). The same address for both gives an empty pattern and 0. A failing
 *  copy leaves pattern unconstructed and returns that failure. */
MTHB_API int32_t cmath_featurePattern_constructCopy(cmath_featurePattern *pattern,
                                                    const cmath_featurePattern *source);

/** Copies source into the constructed pattern, vector by vector; the same
 *  address returns 0 and changes nothing. On failure the vectors copied before
 *  the failing one hold the source's contents, later ones their old contents. */
MTHB_API int32_t cmath_featurePattern_assign(cmath_featurePattern *pattern,
                                             const cmath_featurePattern *source);

/** Releases the pattern's vectors; returns the first failing release at once. */
MTHB_API int32_t cmath_featurePattern_destruct(cmath_featurePattern *pattern);

/** Sets *valid to 1 when index is not listed in invalidFeatures, else to 0.
 *  The index is not compared with the number of values. *valid is written only
 *  on success. */
MTHB_API int32_t cmath_featurePattern_isValid(const cmath_featurePattern *pattern, int32_t index,
                                              int32_t *valid);

/* ---- Classifier result and probabilities ---------------------------------- */

/** Constructs an empty result in raw storage. */
MTHB_API int32_t cmath_classifierResult_construct(cmath_classifierResult *result);

/** Constructs result as a copy of source; the same address gives an empty
 *  result and 0. A failing copy leaves result unconstructed. */
MTHB_API int32_t cmath_classifierResult_constructCopy(cmath_classifierResult *result,
                                                      const cmath_classifierResult *source);

/** Copies source's entries into result; the same address returns 0. */
MTHB_API int32_t cmath_classifierResult_assign(cmath_classifierResult *result,
                                               const cmath_classifierResult *source);

/** Releases the result's entries. */
MTHB_API int32_t cmath_classifierResult_destruct(cmath_classifierResult *result);

/**
 * Turns n log-likelihoods into n normalised probabilities:
 * p_i = exp(l_i - m) / sum_j exp(l_j - m), m the largest l, so nothing over- or
 * underflows for finite inputs. Every candidate is weighted alike.
 * logLikelihoods: a constructed vector of n doubles, read only.
 * probabilities:  a constructed vector, resized to n; it may be the same object
 *                 as logLikelihoods. Untouched when a failure comes before the
 *                 resize.
 * Infinite and NaN inputs give the IEEE results: -inf among finite values gives
 * 0; all -inf, any +inf or any NaN give NaN everywhere.
 */
MTHB_API int32_t cmath_computeProbabilitiesFromLikelihoods(const cstd_vectord *logLikelihoods,
                                                           cstd_vectord *probabilities);

/* ---- Multivariate normal density ------------------------------------------ */

/** Constructs an untrained density (empty matrices, every scalar 0). */
MTHB_API int32_t cmath_PDFMultivariateNormal_construct(cmath_PDFMultivariateNormal *density);

/** Constructs density as a copy of source, statistics and cache included.
 *  A failing copy leaves density unconstructed. */
MTHB_API int32_t cmath_PDFMultivariateNormal_constructCopy(cmath_PDFMultivariateNormal *density,
                                                           const cmath_PDFMultivariateNormal *source);

/** Copies source into density, statistics and cache included; the same address
 *  returns 0. A failed copy leaves density with inverseValid 0, so its cache
 *  never describes another covariance. */
MTHB_API int32_t cmath_PDFMultivariateNormal_assign(cmath_PDFMultivariateNormal *density,
                                                    const cmath_PDFMultivariateNormal *source);

/** Releases the density's matrices and zeroes its scalars. */
MTHB_API int32_t cmath_PDFMultivariateNormal_destruct(cmath_PDFMultivariateNormal *density);

/**
 * Folds a batch of samples into the density: the exact merge of the present
 * mean, covariance and count with those of the new samples, so one batch at a
 * time gives the statistics of all at once. Each sample is multiplied by 1/x;
 * its uncertainties add their outer product u u^T to the covariance (an
 * uncertainty of +infinity on a one-feature density marks it as carrying no
 * information: covariance [+infinity]). Samples with invalid features are
 * skipped. The covariance is the population covariance (divided by the count).
 * samples: a value vector of patterns, read only.
 * Returns STATUS_DIMENSION_MISMATCH when a usable sample's number of values
 * differs from the density's dimension (or from the batch's first sample for an
 * untrained density), STATUS_COUNT_OVERFLOW when the count would pass INT32_MAX.
 * All or nothing: on any failure the density is exactly as it was.
 * An empty batch, or one without usable samples, succeeds and changes nothing.
 */
MTHB_API int32_t cmath_PDFMultivariateNormal_updateWithDataNormalize(
    cmath_PDFMultivariateNormal *density, const cstd_vector_cmath_featurePattern *samples, double x);

/**
 * The natural log of the density at pattern:
 * -0.5 (p ln 2 pi + (x - mu)^T S^-1 (x - mu) + ln det S).
 * Invalid features are marginalised out (p is the number of kept features);
 * the pattern's uncertainties widen the covariance by u u^T.
 * A pattern without invalid features or uncertainties takes the full way, which
 * caches the inverse covariance and log-determinant in the density (so the
 * density is written); every other pattern takes the gathered way, which never
 * touches the cache. A pattern whose features are all invalid gives 0.0;
 * a one-feature density of covariance [+infinity] gives 0.0.
 * Singularity is judged independently of the features' units (see
 * cmath_nmmatrix.h); the log-determinant is summed from the factors, so it
 * neither under- nor overflows.
 * Statuses: STATUS_DEGENERATE (untrained density; singular covariance on the
 * full way; on the gathered way a zero variance or a correlation of magnitude 1
 * anywhere in the singular full covariance); STATUS_DIMENSION_MISMATCH (a
 * pattern whose length differs from the density's dimension, an uncertainty
 * count neither 0 nor the number of values, an invalid-feature list with
 * repeated or out-of-range indices); matrix failures unchanged.
 * *logValue is written only on success.
 */
MTHB_API int32_t cmath_PDFMultivariateNormal_logValue(cmath_PDFMultivariateNormal *density,
                                                      const cmath_featurePattern *pattern,
                                                      double *logValue);

/**
 * Ranks pattern against a list of densities, each standing for the category of
 * its identifier: log values, normalised probabilities, sorted by descending
 * probability (entries of equal probability in no defined order).
 * densities: a value vector of densities; their caches may be filled.
 * result:    a constructed result, resized to one entry per density.
 * The first failing log value ends the call (the result then holds unfilled
 * entries).
 */
MTHB_API int32_t cmath_PDFMultivariateNormal_classify(cstd_vector_cmath_PDFMultivariateNormal *densities,
                                                      const cmath_featurePattern *pattern,
                                                      cmath_classifierResult *result);

/* ---- Bayesian category model ---------------------------------------------- */

/** Constructs an empty model: identifier 0, no sets, no densities. */
MTHB_API int32_t cmath_categoryModelBayesian_construct(cmath_categoryModelBayesian *model);

/** Constructs model as a copy of source (sets, densities with their statistics
 *  and caches, identifier). A failing copy leaves model unconstructed. */
MTHB_API int32_t cmath_categoryModelBayesian_constructCopy(cmath_categoryModelBayesian *model,
                                                           const cmath_categoryModelBayesian *source);

/** Copies source into model: sets, then densities, then identifier; the same
 *  address returns 0. Returns the first failure at once. */
MTHB_API int32_t cmath_categoryModelBayesian_assign(cmath_categoryModelBayesian *model,
                                                    const cmath_categoryModelBayesian *source);

/** Releases the model's sets and densities and sets identifier to 0. */
MTHB_API int32_t cmath_categoryModelBayesian_destruct(cmath_categoryModelBayesian *model);

/** Copies the model's dependent feature sets into the caller's constructed
 *  featureSets, replacing what it held. */
MTHB_API int32_t cmath_categoryModelBayesian_getDependentFeatureSets(
    const cmath_categoryModelBayesian *model, cstd_vector_vector32 *featureSets);

/** Replaces the model's dependent feature sets by a copy of featureSets. The
 *  densities stay as they are (the next adaptation refuses a model whose number
 *  of sets then differs from its number of densities). */
MTHB_API int32_t cmath_categoryModelBayesian_setDependentFeatureSets(
    cmath_categoryModelBayesian *model, const cstd_vector_vector32 *featureSets);

/**
 * The model's log-likelihood of pattern: the sum over density i of its log
 * density at the pattern's features of set i (values, and uncertainties when the
 * pattern has them, in the set's order). The pattern's invalid-feature list is
 * not consulted. A model without densities scores 0.0.
 * Statuses: STATUS_MODEL_INCONSISTENT (more densities than sets),
 * STATUS_DIMENSION_MISMATCH (a set index negative or outside the pattern's
 * values or uncertainties), the log density's failures.
 * *score is written only on success.
 */
MTHB_API int32_t cmath_categoryModelBayesian_matchScore(cmath_categoryModelBayesian *model,
                                                        const cmath_featurePattern *pattern,
                                                        double *score);

/**
 * Ranks pattern against a list of category models: one entry {identifier,
 * probability} per model, sorted by descending probability. The first failing
 * match score ends the call; the models after it are not scored.
 * models: a value vector of category models; their densities' caches may be filled.
 * result: a constructed result, resized to one entry per model.
 */
MTHB_API int32_t cmath_categoryModelBayesian_classify(cstd_vector_cmath_categoryModelBayesian *models,
                                                      const cmath_featurePattern *pattern,
                                                      cmath_classifierResult *result);

/**
 * Teaches the model one labelled sample. The first call creates one untrained
 * density per dependent feature set; then each density i learns the sample's
 * features of set i (values and uncertainties, unscaled; the sample's
 * invalid-feature list is not consulted).
 * Statuses: STATUS_MODEL_INCONSISTENT (the model has densities, but not one per
 * set; nothing changed), STATUS_DIMENSION_MISMATCH (a set whose size differs
 * from its density's dimension, or an index outside the sample). A failure at
 * set k leaves the densities before k with the sample and those from k on
 * without it.
 */
MTHB_API int32_t cmath_categoryModelBayesian_adapt(cmath_categoryModelBayesian *model,
                                                   const cmath_featurePattern *sample);

/* ==== Typed container families (value vectors and shareable vectors) ==== */
/* ==== end of typed container families ==== */

#ifdef __cplusplus
}
#endif

#endif /* MTHB_H */
