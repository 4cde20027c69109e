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
 *  - Every function returns a signed 32-bit status (except mthb_version(),
 *    mthb_statusName() and mthb_statusMeaning(), which cannot fail): negative
 *    on failure, zero or positive on success. Test the sign only. A positive
 *    status is a sibling service's own success code handed up unchanged.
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
 *  - Threads. The library keeps no state, takes no locks and starts no threads.
 *    Distinct records may be used from different threads at once. One record
 *    needs the caller's serialisation whenever a call may write it: training,
 *    adaptation, merging, assign, destruct, and the scoring of a density that
 *    is not prepared (its first full evaluation fills its cache). Once
 *    cmath_PDFMultivariateNormal_prepare, cmath_categoryModelBayesian_prepare
 *    or cmath_categoryModelBayesian_prepareList has succeeded on a record, the
 *    following calls only read it (and their patterns), so any number of
 *    threads may make them at once on one shared record without a lock, as
 *    long as no thread changes it meanwhile: cmath_PDFMultivariateNormal_logValue,
 *    cmath_PDFMultivariateNormal_classify (on a list of prepared densities),
 *    cmath_categoryModelBayesian_matchScore, cmath_categoryModelBayesian_classify
 *    and cmath_categoryModelBayesian_classifyBatch (on prepared models), and
 *    the serializers. Each thread writes its own outputs (results, scores).
 *  - Failures other than the library's own codes below come unchanged from the sibling
 *    modules: csys.h (memory), cstd.h (containers), cmath_nmmatrix.h (matrices).
 *
 * The header compiles as C99 and as C++.
 */
#ifndef MTHB_H
#define MTHB_H

#include <stdint.h>

#include <mthb/csys.h>
#include <mthb/cstd.h>
#include <mthb/cmath_nmmatrix.h>

#if defined(_WIN32)
#define MTHB_API __declspec(dllexport)
#else
#define MTHB_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ---------------------------------------------------------------- */

/* The version of this header, MAJOR.MINOR.PATCH, the one place it is written:
 * the build takes the library's version, its soname, the CMake package version
 * and mthb.pc from these three lines. Before 1.0 a minor release may change the
 * interface; from 1.0 on only a major release does. MINOR and PATCH stay below
 * 100. */
#define MTHB_VERSION_MAJOR 0
#define MTHB_VERSION_MINOR 2
#define MTHB_VERSION_PATCH 0
/** The version as one number, MAJOR * 10000 + MINOR * 100 + PATCH (0.2.0 is
 *  200), for compile-time checks: #if MTHB_VERSION_NUMBER >= 200. */
#define MTHB_VERSION_NUMBER (MTHB_VERSION_MAJOR * 10000 + MTHB_VERSION_MINOR * 100 + MTHB_VERSION_PATCH)
#define MTHB_QUOTE_(text) #text
#define MTHB_EXPAND_AND_QUOTE_(text) MTHB_QUOTE_(text)
/** The version as text, "MAJOR.MINOR.PATCH". */
#define MTHB_VERSION_STRING                                                                        \
    MTHB_EXPAND_AND_QUOTE_(MTHB_VERSION_MAJOR)                                                     \
    "." MTHB_EXPAND_AND_QUOTE_(MTHB_VERSION_MINOR) "." MTHB_EXPAND_AND_QUOTE_(MTHB_VERSION_PATCH)

/** The version of the library actually loaded, as MTHB_VERSION_NUMBER of the
 *  header it was built from. A program compares it with the MTHB_VERSION_NUMBER
 *  it was compiled with to tell that it runs against another release.
 *  The one export that returns a value rather than a status: it reads a
 *  constant, so it cannot fail and has no status to report. */
MTHB_API uint32_t mthb_version(void);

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
/** Not finite: a value or uncertainty that is NaN or infinite on a feature the
 *  operation uses (a feature listed as invalid is not used). (-2147480732) */
#define STATUS_NOT_FINITE ((int32_t)0x80000B64)
/** Out of range: a statistic (mean, variance, covariance, inverse covariance)
 *  or a log density whose true value cannot be represented in double
 *  precision: it would overflow, or a variance would fall below the smallest
 *  normal double. Nothing is changed. (-2147480731) */
#define STATUS_OUT_OF_RANGE ((int32_t)0x80000B65)
/** Bad format: bytes that are not a record of the library's stored format
 *  (wrong magic number, unknown version, truncated, checksum mismatch,
 *  inconsistent sizes, or statistics that no training could produce).
 *  (-2147480730) */
#define STATUS_BAD_FORMAT ((int32_t)0x80000B66)
/** Model mismatch: two densities or category models that cannot be merged
 *  (different dimensions, feature sets or lists of models). (-2147480729) */
#define STATUS_MODEL_MISMATCH ((int32_t)0x80000B67)
/** Invalid statistics: given statistics that no training could produce (a
 *  negative count, a covariance that is not symmetric or not positive
 *  semi-definite). (-2147480728) */
#define STATUS_INVALID_STATISTICS ((int32_t)0x80000B68)
/** Not fitted: an estimator asked to predict, or to save, before it has
 *  learnt anything (or, for prediction, before its statistics were made
 *  ready to score). (-2147480727) */
#define STATUS_NOT_FITTED ((int32_t)0x80000B69)

/**
 * The name of a status of the library or of its sibling modules, spelt as its
 * macro: "STATUS_DEGENERATE", "CSYS_STATUS_OUT_OF_MEMORY", "CSTD_STATUS_BAD_ARGUMENT".
 * It knows every code of mthb.h, estimator.h, csys.h, cstd.h and
 * cmath_nmmatrix.h, and the operating system's failures that csys.h hands up
 * as CSYS_STATUS_SYSTEM(errno) by their errno: "CSYS_STATUS_SYSTEM(ENOSPC)"
 * (whose meaning is the system's text for it). 0 is "STATUS_OK"; another
 * success (a positive code, a sibling service's own success handed up) is
 * "success 0x0000002A"; a negative code of no module is
 * "unknown status 0x80001234", its hex value.
 * The names of known codes are constants of the library; the text of another
 * code lives in storage of the calling thread, valid until that thread calls
 * mthb_statusName again.
 * One of the exports that return a value rather than a status: a name is
 * always there to give, so it cannot fail.
 */
MTHB_API const char *mthb_statusName(int32_t status);

/**
 * What a status means, in one English line without a final full stop:
 * "a density that has learnt no sample, or whose covariance is singular".
 * Every code gets a line (an unknown one "a status of no module of this
 * library"); the lines are constants of the library, but for
 * CSYS_STATUS_SYSTEM(errno), whose line ("a failure of the operating system:
 * No space left on device") lives in storage of the calling thread until its
 * next call. Like mthb_statusName it
 * returns a value rather than a status, and cannot fail.
 */
MTHB_API const char *mthb_statusMeaning(int32_t status);

/* Clean-up entry kinds exchanged with the executor of csys.h. */
#define CLEANUP_ON_FAILURE CSYS_CLEANUP_ON_FAILURE
#define CLEANUP_ALWAYS CSYS_CLEANUP_ALWAYS

/* ---- Records -------------------------------------------------------------- */

/**
 * A block of rows x cols doubles read in place, without a copy: element (i, j)
 * is data[i * rowStride + j * colStride], the strides counted in doubles (not
 * bytes) and of either sign. Row-major storage has rowStride = cols and
 * colStride = 1, column-major storage rowStride = 1 and colStride = rows;
 * Eigen::Map, cv::Mat and numpy arrays of doubles describe themselves so.
 * data may be null only when rows or cols is 0.
 */
typedef struct cmath_matrixView {
    const double *data;
    intptr_t rows;
    intptr_t cols;
    intptr_t rowStride;
    intptr_t colStride;
} cmath_matrixView;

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
 *                     one-feature density without information (a NaN is
 *                     never that marker: every operation refuses it).
 *  sampleCount:       samples learnt; 0 means untrained.
 *  inverseValid:      1 while inverseCovariance and logDeterminant belong to the
 *                     present covariance, else 0.
 *  inverseCovariance: cached inverse of covariance while inverseValid is 1;
 *                     while it is 0, training keeps there the low-order part
 *                     of its running mean (copies carry it along; a caller
 *                     need not care).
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
 * The merge is in centred form (mean differences and deviations from means,
 * never raw sums of squares), so data far from the origin keeps its digits and
 * a feature that is constant within the density gets exactly zero variance
 * whatever the constant. The running mean is carried with its low-order part,
 * so one sample per call keeps the digits of data far from the origin (1e8
 * with a spread of 1e-6) at least as well as one batch of them all. Each
 * feature may have any magnitude whose statistics are representable: near the
 * ends of the range of double the arithmetic shifts and scales each feature
 * by a power of two (exact).
 * Returns STATUS_DIMENSION_MISMATCH when a trained density's batch has a first
 * sample (usable or not) whose number of values differs from the density's
 * dimension, when a usable sample's number of values differs from the first
 * sample's, when its uncertainty count is neither 0 nor that number, or when
 * the density's matrices disagree (mean not d x 1, covariance not d x d);
 * STATUS_NOT_FINITE when a usable sample's value or uncertainty times 1/x is
 * NaN or infinite (the +infinity uncertainty of a one-feature sample excepted);
 * STATUS_OUT_OF_RANGE when the new mean, a variance or a covariance cannot be
 * represented (it would overflow, or a nonzero variance would fall below the
 * smallest normal double, about 2.2e-308); STATUS_COUNT_OVERFLOW when the
 * count would pass INT32_MAX.
 * All or nothing: on any failure the density's statistics and cache are as
 * they were (an untrained density stays untrained; its matrices, which hold no
 * statistics, may have been given their new shapes).
 * An empty batch, or one without usable samples, succeeds and changes nothing.
 */
MTHB_API int32_t cmath_PDFMultivariateNormal_updateWithDataNormalize(
    cmath_PDFMultivariateNormal *density, const cstd_vector_cmath_featurePattern *samples, double x);

/** Flag of the block training calls: a NaN is a missing value; a row holding
 *  one among a density's features is not learnt by that density (else a NaN
 *  is refused with STATUS_NOT_FINITE). */
#define CMATH_BLOCK_SKIP_NAN 0x1

/**
 * Folds a block of rows into the density, each row one sample of the
 * density's features, read in place (no pattern is built): the exact centred
 * merge of cmath_PDFMultivariateNormal_updateWithDataNormalize with x = 1 and
 * no uncertainties, to rounding, computed as a matrix kernel (tiles of rows,
 * the scatter of each by a symmetric rank-k update, built for the processor's
 * widest vectors and chosen when the library is loaded). The rows are read
 * once. Every value is taken as its deviation from the first row learnt,
 * scaled by a power of two per feature (exact), so a feature constant over
 * the rows gets exactly its constant as mean and exactly zero variance
 * whatever the constant, data far from the origin keeps its digits, and any
 * magnitude whose statistics double can represent is learnt.
 * X:     rows x cols doubles (see cmath_matrixView: any strides); the density
 *        learns every column, so a trained density must have cols features,
 *        and an untrained one takes cols as its dimension.
 * flags: 0, or CMATH_BLOCK_SKIP_NAN (a row holding a NaN is not learnt).
 * Statuses: CSTD_STATUS_BAD_ARGUMENT (X null, a negative rows or cols, cols
 * above INT32_MAX, data null with rows and cols above 0, an unknown flag),
 * STATUS_DIMENSION_MISMATCH (a trained density of another dimension than
 * cols, or whose matrices disagree), STATUS_NOT_FINITE (an infinite value,
 * or a NaN without CMATH_BLOCK_SKIP_NAN), STATUS_OUT_OF_RANGE (the new mean, a
 * variance or a covariance not representable, as for the training update),
 * STATUS_COUNT_OVERFLOW (the count would pass INT32_MAX), memory failures.
 * All or nothing: on a failure the density's statistics and cache are as they
 * were (an untrained density's matrices may have been given their shapes),
 * but when only the release of the call's own scratch fails at its very end,
 * which only fault injection of the memory service's releases can cause: the
 * density has then learnt the block. A block of no rows, or whose every row is
 * skipped, succeeds and changes nothing.
 */
MTHB_API int32_t cmath_PDFMultivariateNormal_updateWithBlock(cmath_PDFMultivariateNormal *density,
                                                              const cmath_matrixView *X, int32_t flags);

/**
 * Folds the trained density other into density exactly: afterwards density
 * holds the count, mean and covariance it would hold had it learnt other's
 * samples too (training on the union of their samples, up to rounding; an
 * uninformative one-feature density, covariance [+infinity], stays so). This
 * is the step that sharded or parallel training and priors build on: train
 * one density per shard, then merge them in any order.
 * density: trained or untrained; an untrained density takes other's
 *          statistics. Its identifier is kept; its cache is cleared.
 * other:   read only; an untrained other changes nothing. May be density.
 * Statuses: STATUS_MODEL_MISMATCH (trained densities of different
 * dimensions), STATUS_DIMENSION_MISMATCH (a density whose matrices disagree),
 * STATUS_NOT_FINITE (other's statistics hold a NaN or infinity),
 * STATUS_OUT_OF_RANGE (a merged statistic not representable),
 * STATUS_COUNT_OVERFLOW (counts summing past INT32_MAX), memory failures.
 * All or nothing, as for cmath_PDFMultivariateNormal_updateWithDataNormalize.
 */
MTHB_API int32_t cmath_PDFMultivariateNormal_merge(cmath_PDFMultivariateNormal *density,
                                                   const cmath_PDFMultivariateNormal *other);

/**
 * Constructs density in raw storage from given statistics, as if it had learnt
 * count samples of that mean and population covariance: a prior of count
 * pseudo-samples to merge with trained densities
 * (cmath_PDFMultivariateNormal_merge), or statistics computed elsewhere.
 * count:      the number of samples the statistics stand for, >= 0; 0 gives an
 *             untrained density and then dimension must be 0.
 * dimension:  the number of features d, >= 0.
 * mean:       d doubles (null only when d is 0).
 * covariance: d x d doubles, row-major (null only when d is 0): symmetric
 *             (exactly: entry (i, j) equal to entry (j, i)), positive
 *             semi-definite, finite; a one-feature covariance of +infinity
 *             marks a density without information.
 * Statuses: STATUS_DIMENSION_MISMATCH (a negative dimension, or count 0 with
 * d > 0), STATUS_NOT_FINITE (a NaN or infinite entry),
 * STATUS_INVALID_STATISTICS (a negative count, a negative variance, a
 * covariance that is not symmetric or not positive semi-definite, judged
 * without units on the equilibrated matrix), CMATH_STATUS_BAD_ARGUMENT (a null
 * array with d > 0), memory failures. On failure density is unconstructed.
 */
MTHB_API int32_t cmath_PDFMultivariateNormal_constructFromStatistics(cmath_PDFMultivariateNormal *density,
                                                                     int32_t count, int32_t dimension,
                                                                     const double *mean, const double *covariance);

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
 * neither under- nor overflows. A variance whose standard deviation is not
 * above DBL_EPSILON times the magnitude of its mean is rounding noise, not a
 * spread, and counts as zero (STATUS_DEGENERATE), so a feature that is
 * constant within the density is degenerate whatever the constant. The
 * marginal way equilibrates the kept block by powers of two and factors it by
 * a pivoted Cholesky decomposition.
 * Statuses: STATUS_DEGENERATE (untrained density; singular covariance on the
 * full way; a variance that is NaN or rounding noise of its mean; on the
 * gathered way a zero variance or a correlation of magnitude 1 anywhere in the
 * singular full covariance); STATUS_DIMENSION_MISMATCH (on the gathered way, a pattern
 * whose number of values differs from the density's dimension, or an
 * uncertainty count neither 0 nor the number of values; on either way, a
 * density whose matrices disagree); STATUS_NOT_FINITE (a value or uncertainty
 * of a kept feature that is NaN or infinite); STATUS_OUT_OF_RANGE (a log
 * density that cannot be represented: a pattern absurdly far, beyond about
 * 1e150 standard deviations, from the density);
 * matrix failures unchanged (on the full way a pattern of another length gives
 * CMATH_STATUS_SHAPE_MISMATCH). Listed invalid indices that are repeated or
 * outside [0, n) are ignored: the kept features are those the validity test of
 * cmath_featurePattern_isValid keeps.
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
 * pattern has them, in the set's order). A feature the pattern lists as invalid
 * is left out of each set that holds it: the set's density is evaluated on the
 * set's valid features only (marginalised), and a set with no valid feature
 * adds 0. A model without densities scores 0.0 (a classification refuses
 * such a model).
 * Statuses: STATUS_MODEL_INCONSISTENT (more densities than sets),
 * STATUS_DIMENSION_MISMATCH (a set index negative or outside the pattern's
 * values or uncertainties), the log density's failures (STATUS_NOT_FINITE for
 * a NaN or infinity in a valid feature of a set).
 * *score is written only on success.
 */
MTHB_API int32_t cmath_categoryModelBayesian_matchScore(cmath_categoryModelBayesian *model,
                                                        const cmath_featurePattern *pattern,
                                                        double *score);

/**
 * Ranks pattern against a list of category models: one entry {identifier,
 * probability} per model, sorted by descending probability. The first failing
 * match score ends the call; the models after it are not scored.
 * Every model must have learnt: a model without densities, or with a density
 * that holds no sample, would score 0 (a likelihood of 1) and outrank the
 * trained ones, so a list holding one is refused with STATUS_DEGENERATE before
 * anything is scored or written (the result is then untouched). Its own match
 * score stays 0.0.
 * Statuses: STATUS_DEGENERATE (a model that has not learnt), those of the
 * match score, among them STATUS_MODEL_INCONSISTENT; after a failing match
 * score the result holds one unfilled entry per model.
 * models: a value vector of category models; their densities' caches may be filled.
 * result: a constructed result, resized to one entry per model.
 */
MTHB_API int32_t cmath_categoryModelBayesian_classify(cstd_vector_cmath_categoryModelBayesian *models,
                                                      const cmath_featurePattern *pattern,
                                                      cmath_classifierResult *result);

/**
 * Teaches the model one labelled sample. The first call creates one untrained
 * density per dependent feature set; then each density i learns the sample's
 * features of set i (values and uncertainties, unscaled) by the exact
 * one-sample merge of cmath_PDFMultivariateNormal_updateWithDataNormalize,
 * written in place. A set that holds any of the sample's invalid features does
 * not learn the sample (its value there may be anything, NaN included); the
 * other sets' densities do.
 * Statuses: STATUS_MODEL_INCONSISTENT (the model has densities, but not one per
 * set; nothing changed), STATUS_DIMENSION_MISMATCH (a set whose size differs
 * from its density's dimension, an index outside the sample, a density whose
 * matrices disagree), STATUS_NOT_FINITE (a NaN or infinite value or
 * uncertainty in a set that learns the sample, but for the +infinity
 * uncertainty of a one-feature set), STATUS_OUT_OF_RANGE and
 * STATUS_COUNT_OVERFLOW as for the training update. A failure at set k leaves
 * the densities before k with the sample and those from k on without it.
 */
MTHB_API int32_t cmath_categoryModelBayesian_adapt(cmath_categoryModelBayesian *model,
                                                   const cmath_featurePattern *sample);

/**
 * Teaches a list of category models a block of labelled rows at once: row r
 * is a sample of the model whose identifier is labels[r], and each dependent
 * feature set of that model learns the row's values at the set's indices
 * (columns of X), as one adaptation per row would teach it (to rounding), but
 * read in place and folded as a matrix kernel (see
 * cmath_PDFMultivariateNormal_updateWithBlock): the block is read once, each
 * row gathered once for all the sets of its model. A model not adapted yet
 * that has rows first gets one untrained density per set, as adaptation
 * gives it; a model without rows is not touched.
 * models: a value vector of category models of distinct identifiers.
 * X:      the rows (see cmath_matrixView: any strides).
 * labels: X->rows labels (null only when X has no rows).
 * flags:  0, or CMATH_BLOCK_SKIP_NAN: a set does not learn a row holding a NaN
 *         among the set's features (the model's other sets do); without it
 *         such a NaN is refused. A column that no set of the row's model
 *         reads is not read.
 * Statuses: CSTD_STATUS_BAD_ARGUMENT (X null, a negative rows or cols, data
 * or labels null with rows, an unknown flag, two models of one identifier, a
 * label that no model has), STATUS_MODEL_INCONSISTENT (a model with rows whose
 * densities are not one per set), STATUS_DIMENSION_MISMATCH (a set index
 * negative or not below cols, a trained density of another dimension than its
 * set, or whose matrices disagree), STATUS_NOT_FINITE (an infinite value a
 * set reads, or a NaN without CMATH_BLOCK_SKIP_NAN), STATUS_OUT_OF_RANGE,
 * STATUS_COUNT_OVERFLOW, memory failures.
 * All or nothing across the list: on a failure every density's statistics and
 * cache are as they were (an untrained density's matrices may have been given
 * their shapes; a model not adapted yet keeps the untrained densities made for
 * it only when taking them away again fails too), but when only
 * the release of the call's own scratch fails at its very end (only fault
 * injection of the memory service's releases can cause that): every model has
 * then learnt its rows. A block of no rows succeeds and changes nothing.
 */
MTHB_API int32_t cmath_categoryModelBayesian_adaptBlock(cstd_vector_cmath_categoryModelBayesian *models,
                                                        const cmath_matrixView *X, const int32_t *labels,
                                                        int32_t flags);

/**
 * Folds the trained model other into model, density by density (see
 * cmath_PDFMultivariateNormal_merge): afterwards model holds what it would
 * hold had it been adapted with other's samples too. Both models must stand
 * for the same category and have the same dependent feature sets.
 * model: an adapted model, or one not adapted yet, which takes copies of
 *        other's densities.
 * other: read only; a model not adapted yet changes nothing. May be model.
 * Statuses: STATUS_MODEL_MISMATCH (different identifiers, or feature sets
 * that are not the same indices in the same order), STATUS_MODEL_INCONSISTENT
 * (a model whose densities are not one per set), the density merge's failures.
 * All or nothing: on a failure no density of model has changed (an untrained
 * density's matrices, which hold no statistics, may have been given their
 * shapes).
 */
MTHB_API int32_t cmath_categoryModelBayesian_merge(cmath_categoryModelBayesian *model,
                                                   const cmath_categoryModelBayesian *other);

/* ---- Serving: prepared models and batch scoring --------------------------- */

/**
 * Prepares a trained density for scoring: fills its cache of inverse
 * covariance and log-determinant (unless the inverse is not representable in
 * double precision, in which case every evaluation takes the equilibrated
 * factor instead, without writing). Afterwards the scoring calls listed under
 * "Threads" above only read the density. Training, merging or assigning it
 * clears the cache again; prepare again afterwards.
 * Statuses: STATUS_DEGENERATE (untrained, a singular covariance or a NaN
 * variance: the density cannot score), STATUS_DIMENSION_MISMATCH (matrices that disagree),
 * matrix and memory failures.
 */
MTHB_API int32_t cmath_PDFMultivariateNormal_prepare(cmath_PDFMultivariateNormal *density);

/** Prepares every density of model (cmath_PDFMultivariateNormal_prepare); a
 *  model without densities needs nothing. The first failure ends the call. */
MTHB_API int32_t cmath_categoryModelBayesian_prepare(cmath_categoryModelBayesian *model);

/** Prepares every model of a value vector of models, in order
 *  (cmath_categoryModelBayesian_prepare). The first failure ends the call. */
MTHB_API int32_t cmath_categoryModelBayesian_prepareList(cstd_vector_cmath_categoryModelBayesian *models);

/**
 * Classifies count patterns at once against a list of K category models: the
 * same probabilities as count calls of cmath_categoryModelBayesian_classify
 * (to rounding), but in the models' order rather than ranked, and without the
 * per-call costs. No invalid features, no uncertainties.
 * models:        a value vector of K trained models (prepared or not; see
 *                "Threads"). Densities not prepared get their cache filled.
 * values:        count x dimension doubles, row-major: pattern i's value j is
 *                values[i * dimension + j]; null only when count is 0.
 * count:         the number of patterns, >= 0.
 * dimension:     values per pattern; every set index must be below it.
 * probabilities: receives count x K doubles, row-major: the probability of
 *                model k for pattern i at [i * K + k].
 * best:          null, or receives count indices: the model of the largest
 *                probability for each pattern (the first of equal ones).
 * The library starts no threads; split the patterns across threads to use
 * several cores (on prepared models).
 * Statuses: CSTD_STATUS_BAD_ARGUMENT (negative count or dimension, null
 * values with count > 0, null probabilities), STATUS_DEGENERATE (a model
 * without densities or with an untrained density: it has learnt nothing to
 * score with; a singular covariance), the match score's failures (e.g.
 * STATUS_DIMENSION_MISMATCH for a set index not below dimension,
 * STATUS_NOT_FINITE for a NaN or infinite value a set reads,
 * STATUS_OUT_OF_RANGE for a log-likelihood beyond the range of double),
 * memory failures. The whole block is checked before anything is written: on
 * failure probabilities and best are untouched (but when only the release of
 * the call's own scratch fails at its very end, which only fault injection of
 * the memory service's releases can cause: the outputs are then complete).
 */
MTHB_API int32_t cmath_categoryModelBayesian_classifyBatch(cstd_vector_cmath_categoryModelBayesian *models,
                                                           const double *values, intptr_t count,
                                                           int32_t dimension, double *probabilities,
                                                           int32_t *best);

/* ==== Typed container families (value vectors and shareable vectors) ==== */

/*
 * For each record type T the library exports two families:
 *
 *   value vectors      cstd_vector_cmath_PDFMultivariateNormal
 *                      cstd_vector_cmath_categoryModelBayesian
 *                      cstd_vector_cmath_categoryResult
 *                      cstd_vector_cmath_featurePattern
 *   shareable vectors  cstd_vector_cmath_PDFMultivariateNormalShareable
 *                      cstd_vector_cmath_categoryModelBayesianShareable
 *                      cstd_vector_cmath_categoryResultShareable
 *                      cstd_vector_cmath_featurePatternShareable
 *
 * Every function is named <type>_<operation>, for instance
 * cstd_vector_cmath_featurePattern_pushBack or
 * cstd_vector_cmath_featurePatternShareable_getTypename. The four families of
 * each kind are identical but for the element type; their operations are
 * documented once, next to the macro that declares them.
 */

/* A shareable vector of T: a shareable vector base (cstd.h) holding elements of
 * a value vector of T, built with T's type-name functions. */
typedef cstd_vectorShareable cstd_vector_cmath_PDFMultivariateNormalShareable;
typedef cstd_vectorShareable cstd_vector_cmath_categoryModelBayesianShareable;
typedef cstd_vectorShareable cstd_vector_cmath_categoryResultShareable;
typedef cstd_vectorShareable cstd_vector_cmath_featurePatternShareable;

/*
 * Value vector family of V, a value vector of T: a generic vector (cstd.h)
 * whose elements are T records of sizeof(T) bytes, built with T's element table
 * (cmath_categoryResult has none: its elements are plain data, made as zero
 * bytes and copied bytewise). Element pointers (void *) designate T records.
 *
 * Unless stated otherwise an operation hands its arguments unchanged, in the
 * same order, to the generic operation named, and returns that operation's
 * status unchanged (see cstd.h for its statuses: CSTD_STATUS_*, out of memory,
 * an element function's failure). Nothing is checked on the way.
 *
 * Construction (vector: raw storage that becomes the vector):
 *  construct(vector, count)            count empty elements;
 *      cstd_vector__constructWithVtable(vector, count, sizeof(T), T's table).
 *  constructWithMtable(vector, count, mtable)
 *                                      the same, storage from mtable (null: the
 *                                      default memory service), which must
 *                                      outlive the vector;
 *      cstd_vector__constructWithVtableWithMtable.
 *  constructEmpty(vector)              no elements; construct with count 0.
 *  constructEmptyWithMtable(vector, mtable)
 *                                      constructWithMtable with count 0.
 *  constructUninit(vector, count)      count elements; plain elements hold
 *                                      unspecified bytes, elements with a table
 *                                      are still constructed;
 *      cstd_vector__constructWithVtableUninit(vector, count, sizeof(T), T's table).
 *  constructFill(vector, count, fill)  count copies of the element *fill;
 *      cstd_vector__constructFillWithVtable(vector, count, sizeof(T), fill, T's table).
 *  constructFromBlock(vector, block, count)
 *                                      copies of the count elements lying
 *                                      contiguously at block (null for 0);
 *      cstd_vector__constructFromBlockWithVtable(vector, sizeof(T), block, count,
 *                                                T's table).
 *  constructCopy(vector, source)       a copy of source, taking source's element
 *                                      size, table and memory table;
 *      cstd_vector__constructCopy.
 *  Statuses of construction: 0, CSTD_STATUS_BAD_ARGUMENT, CSTD_STATUS_SIZE_OVERFLOW,
 *  out of memory, an element construct's or copy's failure; on failure the
 *  vector is unconstructed and nothing is left allocated.
 *
 * Copies and release:
 *  assign(vector, source)              vector holds copies of source's elements
 *                                      (CSTD_STATUS_TYPE_MISMATCH for another
 *                                      element type); cstd_vector__assign.
 *  assignElements(vector, block, count)
 *                                      vector holds copies of the count elements
 *                                      at block (which may lie in vector);
 *                                      cstd_vector__assignElements.
 *  destruct(vector)                    destructs every element and releases the
 *                                      storage; cstd_vector__destruct.
 *  append(vector, other)               appends copies of other's elements (other
 *                                      may be vector); cstd_vector__append.
 *  swap(vector, other)                 exchanges the contents of two constructed
 *                                      vectors; cstd_vector__swap.
 *
 * Size and storage:
 *  resize(vector, count)               new elements are empty; cstd_vector__resize.
 *  resizeUninit(vector, count)         new plain elements unspecified;
 *                                      cstd_vector__resizeUninit.
 *  resizeFill(vector, count, fill)     new elements copies of *fill;
 *                                      cstd_vector__resizeFill.
 *  reserve(vector, capacity)           room for capacity elements, never shrinks;
 *                                      cstd_vector__reserve.
 *  clear(vector)                       destructs every element, keeps the
 *                                      storage; cstd_vector__clear.
 *  clearAndFreeMemory(vector)          clear, then releases the storage;
 *                                      cstd_vector__clearAndFreeMemory.
 *
 * Queries (out-parameters last, written only on success):
 *  getSize(vector, size32)             int32_t count; cstd_vector__getSize32
 *                                      (CSTD_STATUS_SIZE_OVERFLOW above INT32_MAX).
 *  getSize32(vector, size32)           the same as getSize.
 *  getSizeIntPtr(vector, size)         intptr_t count; cstd_vector__getSize.
 *  getCapacity(vector, capacity)       intptr_t; cstd_vector__getCapacity.
 *  getElementSize(vector, elementSize) intptr_t bytes per element, sizeof(T);
 *                                      cstd_vector__getElementSize.
 *  getBegin(vector, begin)             first element, null when empty;
 *                                      cstd_vector__getBegin.
 *  getBeginConst(vector, begin)        read-only getBegin; cstd_vector__getBeginConst.
 *  getBeginEnd(vector, begin, end)     first element and one past the last (both
 *                                      null when empty); cstd_vector__getBeginEnd.
 *  getBeginEndConst(vector, begin, end)
 *                                      read-only; cstd_vector__getBeginEndConst.
 *  getBeginSize(vector, begin, size32) first element and int32_t count;
 *                                      cstd_vector__getBeginSize32.
 *  getBeginSize32(vector, begin, size32)
 *                                      the same as getBeginSize.
 *  getBeginSizeIntPtr(vector, begin, size)
 *                                      intptr_t count; cstd_vector__getBeginSize.
 *  getBeginSizeConst(vector, begin, size32)
 *                                      read-only getBeginSize;
 *                                      cstd_vector__getBeginSize32Const.
 *  getBeginSize32Const(vector, begin, size32)
 *                                      the same as getBeginSizeConst.
 *  getBeginSizeIntPtrConst(vector, begin, size)
 *                                      read-only getBeginSizeIntPtr;
 *                                      cstd_vector__getBeginSizeConst.
 *  getElement(vector, index, element)  element number index
 *                                      (CSTD_STATUS_INDEX_OUT_OF_RANGE outside
 *                                      [0, size)); cstd_vector__getElement.
 *  getElementConst(vector, index, element)
 *                                      read-only; cstd_vector__getElementConst.
 *  getNextElement(vector, element, next)
 *                                      the element after element, null after the
 *                                      last; a null element gives the first;
 *                                      cstd_vector__getNextElement.
 *  getNextElementConst(vector, element, next)
 *                                      read-only; cstd_vector__getNextElementConst.
 *
 * Insertion and removal (positions count elements from 0):
 *  insert(vector, position, block, count)
 *                                      copies of the count elements at block
 *                                      before position; cstd_vector__insert.
 *  insertElement(vector, position, element)
 *                                      one copy of *element (an empty element
 *                                      when null) before position;
 *                                      cstd_vector__insertElement.
 *  erase(vector, position, count)      removes [position, position + count);
 *                                      cstd_vector__erase.
 *  eraseElement(vector, position)      removes one element; cstd_vector__eraseElement.
 *  pushBack(vector, element)           appends a copy of *element (an empty
 *                                      element when null); cstd_vector__pushBack.
 *  popBack(vector)                     removes the last element; cstd_vector__popBack.
 *
 * Vectors in storage of the memory service (pointer: the address of the
 * caller's variable, which is null or holds a vector made by new or newClone):
 *  new(pointer)       Destructs and releases the vector the variable holds, if
 *                     any (a failing destruct is returned at once and the
 *                     variable keeps its vector), then obtains storage with
 *                     csys_memory_alloc_internal and constructs an empty vector
 *                     in it; the variable receives it only when construction
 *                     succeeded, else the storage is released again and the
 *                     variable is null. Returns the construction's status or
 *                     the first failure (destruct, release, allocation,
 *                     construction).
 *  newClone(pointer, source)
 *                     A null source does what delete does. Otherwise the
 *                     variable ends holding a new vector with copies of
 *                     source's elements: new, then assign from source. When the
 *                     copy fails, the new vector is destructed and, if that
 *                     succeeded, released, leaving the variable null; the
 *                     copy's failure is returned. When source is the vector the
 *                     variable holds, the copy is made in new storage first and
 *                     the old vector released afterwards; if the copy fails
 *                     the variable keeps the old vector untouched. Returns the
 *                     copy's status or the first failure.
 *  delete(pointer)    A null variable returns 0 and calls nothing. Otherwise
 *                     destructs the vector (a failure is returned at once, the
 *                     variable keeps it) and releases its storage, leaving the
 *                     variable null; returns the release's status.
 *
 *  _unused__(vector)  A placeholder that does nothing and returns 0; it reads
 *                     no argument. Not to be called.
 */
#define MTHB_DECLARE_VALUE_VECTOR_FAMILY(V)                                                        \
    MTHB_API int32_t V##_construct(V *vector, intptr_t count);                                     \
    MTHB_API int32_t V##_constructWithMtable(V *vector, intptr_t count,                            \
                                             const csys_memoryTable *mtable);                      \
    MTHB_API int32_t V##_constructEmpty(V *vector);                                                \
    MTHB_API int32_t V##_constructEmptyWithMtable(V *vector, const csys_memoryTable *mtable);      \
    MTHB_API int32_t V##_constructUninit(V *vector, intptr_t count);                               \
    MTHB_API int32_t V##_constructFill(V *vector, intptr_t count, const void *fill);               \
    MTHB_API int32_t V##_constructFromBlock(V *vector, const void *block, intptr_t count);         \
    MTHB_API int32_t V##_constructCopy(V *vector, const V *source);                                \
    MTHB_API int32_t V##_assign(V *vector, const V *source);                                       \
    MTHB_API int32_t V##_assignElements(V *vector, const void *block, intptr_t count);             \
    MTHB_API int32_t V##_destruct(V *vector);                                                      \
    MTHB_API int32_t V##_resize(V *vector, intptr_t count);                                        \
    MTHB_API int32_t V##_resizeUninit(V *vector, intptr_t count);                                  \
    MTHB_API int32_t V##_resizeFill(V *vector, intptr_t count, const void *fill);                  \
    MTHB_API int32_t V##_reserve(V *vector, intptr_t capacity);                                    \
    MTHB_API int32_t V##_getSize(const V *vector, int32_t *size);                                  \
    MTHB_API int32_t V##_getSizeIntPtr(const V *vector, intptr_t *size);                           \
    MTHB_API int32_t V##_getSize32(const V *vector, int32_t *size);                                \
    MTHB_API int32_t V##_getCapacity(const V *vector, intptr_t *capacity);                         \
    MTHB_API int32_t V##_getElementSize(const V *vector, intptr_t *elementSize);                   \
    MTHB_API int32_t V##_getBeginEnd(V *vector, void **begin, void **end);                         \
    MTHB_API int32_t V##_getBeginEndConst(const V *vector, const void **begin, const void **end);  \
    MTHB_API int32_t V##_getBegin(V *vector, void **begin);                                        \
    MTHB_API int32_t V##_getBeginConst(const V *vector, const void **begin);                       \
    MTHB_API int32_t V##_getBeginSize(V *vector, void **begin, int32_t *size);                     \
    MTHB_API int32_t V##_getBeginSizeIntPtr(V *vector, void **begin, intptr_t *size);              \
    MTHB_API int32_t V##_getBeginSize32(V *vector, void **begin, int32_t *size);                   \
    MTHB_API int32_t V##_getBeginSizeConst(const V *vector, const void **begin, int32_t *size);    \
    MTHB_API int32_t V##_getBeginSizeIntPtrConst(const V *vector, const void **begin,              \
                                                 intptr_t *size);                                  \
    MTHB_API int32_t V##_getBeginSize32Const(const V *vector, const void **begin, int32_t *size);  \
    MTHB_API int32_t V##_getElement(V *vector, intptr_t index, void **element);                    \
    MTHB_API int32_t V##_getElementConst(const V *vector, intptr_t index, const void **element);   \
    MTHB_API int32_t V##_getNextElement(V *vector, void *element, void **next);                    \
    MTHB_API int32_t V##_getNextElementConst(const V *vector, const void *element,                 \
                                             const void **next);                                   \
    MTHB_API int32_t V##_insert(V *vector, intptr_t position, const void *block, intptr_t count);  \
    MTHB_API int32_t V##_insertElement(V *vector, intptr_t position, const void *element);         \
    MTHB_API int32_t V##_erase(V *vector, intptr_t position, intptr_t count);                      \
    MTHB_API int32_t V##_eraseElement(V *vector, intptr_t position);                               \
    MTHB_API int32_t V##_pushBack(V *vector, const void *element);                                 \
    MTHB_API int32_t V##_popBack(V *vector);                                                       \
    MTHB_API int32_t V##_clear(V *vector);                                                         \
    MTHB_API int32_t V##_clearAndFreeMemory(V *vector);                                            \
    MTHB_API int32_t V##_append(V *vector, const V *other);                                        \
    MTHB_API int32_t V##_swap(V *vector, V *other);                                                \
    MTHB_API int32_t V##_new(V **pointer);                                                         \
    MTHB_API int32_t V##_newClone(V **pointer, const V *source);                                   \
    MTHB_API int32_t V##_delete(V **pointer);                                                      \
    MTHB_API int32_t V##__unused__(V *vector);

MTHB_DECLARE_VALUE_VECTOR_FAMILY(cstd_vector_cmath_PDFMultivariateNormal)
MTHB_DECLARE_VALUE_VECTOR_FAMILY(cstd_vector_cmath_categoryModelBayesian)
MTHB_DECLARE_VALUE_VECTOR_FAMILY(cstd_vector_cmath_categoryResult)
MTHB_DECLARE_VALUE_VECTOR_FAMILY(cstd_vector_cmath_featurePattern)

/*
 * Shareable vector family of S, a shareable vector of T, whose value vector type
 * is V. S's type name is a constant zero-terminated string of 16-bit units equal
 * to S's name ("cstd_vector_cmath_featurePatternShareable", ...). Every
 * construction hands the base S's interface table: {S_queryInterfaceByTypename_,
 * S_getTypename}. object is the shareable vector; element pointers designate T
 * records.
 *
 * Own steps:
 *  construct(object, count)
 *      Builds a local value vector of T with count empty elements, then
 *      cstd_vectorShareable_construct(object, local vector, S's table, null);
 *      the local vector is destructed on every path. Returns the local
 *      vector's construction failure (the base is not asked then), else the
 *      base's status; on failure object is unconstructed.
 *  constructEmpty(object)             construct with count 0.
 *  constructVector(object, vector)
 *      cstd_vectorShareable_construct(object, vector, S's table, null): object
 *      holds copies of the elements of the caller's value vector of T, which
 *      stays the caller's to destruct. Returns the base's status.
 *  new(pointer), newClone(pointer, source), delete(pointer)
 *      As for value vectors, with S objects in storage of the memory service:
 *      new destructs and releases what the variable holds and stores a new
 *      empty S (constructEmpty); newClone copies source's elements into a new
 *      S (cstd_vectorShareable_assign), a null source only releasing, a failing
 *      copy leaving the variable null, and a source that is the object the
 *      variable holds being copied before the old object is released; delete
 *      returns 0 for a null variable, else destructs and releases.
 *
 * Type-name queries (object: the object asked, read only as an address;
 * name: a zero-terminated string of 16-bit units, not null; result: receives
 * the answer, not null):
 *  queryInterfaceByTypename(object, name, result)
 *      Stores null into *result. A null object returns 0 at once (name not
 *      read). A name equal to S's type name unit by unit, terminator included,
 *      with no case folding, stores object into *result and returns 0. Any
 *      other name goes unchanged to cstd_vectorShareable_queryInterfaceByTypename
 *      and its status (e.g. CSTD_STATUS_NO_INTERFACE) is returned unchanged.
 *  queryInterfaceByTypenameFinal(object, name, result)
 *      The same, other names going to
 *      cstd_vectorShareable_queryInterfaceByTypenameFinal.
 *  queryInterfaceByTypename_(object, name, result)
 *      The same as queryInterfaceByTypenameFinal; the first entry of S's
 *      interface table, which the base's dispatched query calls.
 *  getTypename(object, name)
 *      Stores the address of S's type name into *name (the same address at
 *      every call) and returns 0; object is not read and may be null.
 *
 * Handed to the base unchanged (the base's status is returned unchanged):
 *  assign(object, source)              cstd_vectorShareable_assign: copies
 *                                      source's elements, object keeps its table.
 *  assignElements(object, block, count)
 *                                      cstd_vectorShareable_assignElements.
 *  assignVector(object, vector)        copies of a value vector's elements;
 *                                      cstd_vectorShareable_assignVector.
 *  constructCopy(object, source)       raw object becomes a copy of source,
 *                                      taking source's table;
 *                                      cstd_vectorShareable_constructCopy.
 *  destruct(object)                    cstd_vectorShareable_destruct.
 *  getBeginEnd(object, begin, end)     cstd_vectorShareable_getBeginEnd.
 *  getBeginEndConst(object, begin, end)
 *                                      cstd_vectorShareable_getBeginEndConst.
 *  getBeginSize(object, begin, size32) cstd_vectorShareable_getBeginSize32.
 *  getBeginSizeConst(object, begin, size32)
 *                                      cstd_vectorShareable_getBeginSize32Const.
 *  getCapacity(object, capacity)       cstd_vectorShareable_getCapacity.
 *  getElementSize(object, elementSize) cstd_vectorShareable_getElementSize.
 *  getSize(object, size32)             cstd_vectorShareable_getSize32.
 *  pushBack(object, element)           cstd_vectorShareable_pushBack.
 *  reserve(object, capacity)           cstd_vectorShareable_reserve.
 *  reset(object)                       removes every element and releases their
 *                                      storage; cstd_vectorShareable_reset.
 *  resize(object, count)               cstd_vectorShareable_resize.
 */
#define MTHB_DECLARE_SHAREABLE_VECTOR_FAMILY(S, V)                                                 \
    MTHB_API int32_t S##_construct(S *object, intptr_t count);                                     \
    MTHB_API int32_t S##_constructEmpty(S *object);                                                \
    MTHB_API int32_t S##_constructVector(S *object, const V *vector);                              \
    MTHB_API int32_t S##_new(S **pointer);                                                         \
    MTHB_API int32_t S##_newClone(S **pointer, const S *source);                                   \
    MTHB_API int32_t S##_delete(S **pointer);                                                      \
    MTHB_API int32_t S##_queryInterfaceByTypename(void *object, const uint16_t *name,              \
                                                  void **result);                                  \
    MTHB_API int32_t S##_queryInterfaceByTypenameFinal(void *object, const uint16_t *name,         \
                                                       void **result);                             \
    MTHB_API int32_t S##_queryInterfaceByTypename_(void *object, const uint16_t *name,             \
                                                   void **result);                                 \
    MTHB_API int32_t S##_getTypename(void *object, const uint16_t **name);                         \
    MTHB_API int32_t S##_assign(S *object, const S *source);                                       \
    MTHB_API int32_t S##_assignElements(S *object, const void *block, intptr_t count);             \
    MTHB_API int32_t S##_assignVector(S *object, const V *vector);                                 \
    MTHB_API int32_t S##_constructCopy(S *object, const S *source);                                \
    MTHB_API int32_t S##_destruct(S *object);                                                      \
    MTHB_API int32_t S##_getBeginEnd(S *object, void **begin, void **end);                         \
    MTHB_API int32_t S##_getBeginEndConst(const S *object, const void **begin, const void **end);  \
    MTHB_API int32_t S##_getBeginSize(S *object, void **begin, int32_t *size);                     \
    MTHB_API int32_t S##_getBeginSizeConst(const S *object, const void **begin, int32_t *size);    \
    MTHB_API int32_t S##_getCapacity(const S *object, intptr_t *capacity);                         \
    MTHB_API int32_t S##_getElementSize(const S *object, intptr_t *elementSize);                   \
    MTHB_API int32_t S##_getSize(const S *object, int32_t *size);                                  \
    MTHB_API int32_t S##_pushBack(S *object, const void *element);                                 \
    MTHB_API int32_t S##_reserve(S *object, intptr_t capacity);                                    \
    MTHB_API int32_t S##_reset(S *object);                                                         \
    MTHB_API int32_t S##_resize(S *object, intptr_t count);

MTHB_DECLARE_SHAREABLE_VECTOR_FAMILY(cstd_vector_cmath_PDFMultivariateNormalShareable,
                                     cstd_vector_cmath_PDFMultivariateNormal)
MTHB_DECLARE_SHAREABLE_VECTOR_FAMILY(cstd_vector_cmath_categoryModelBayesianShareable,
                                     cstd_vector_cmath_categoryModelBayesian)
MTHB_DECLARE_SHAREABLE_VECTOR_FAMILY(cstd_vector_cmath_categoryResultShareable,
                                     cstd_vector_cmath_categoryResult)
MTHB_DECLARE_SHAREABLE_VECTOR_FAMILY(cstd_vector_cmath_featurePatternShareable,
                                     cstd_vector_cmath_featurePattern)

/* ==== end of typed container families ==== */

#ifdef __cplusplus
}
#endif

#include <mthb/serialize.h>

#endif /* MTHB_H */
