/*
 * estimator.h - the classifier users fit, save and serve: one opaque
 * estimator that owns the category models of its classes together with every
 * decision around them (the feature sets, the features left out, the prior of
 * pseudo-samples, the class priors, missing values, the diagnosis of a class
 * that cannot score, the stored file). The command-line tools, the C++ layer
 * (mthb/classifier.hpp) and the Python package are front ends of it.
 *
 *   cmath_estimator *e = NULL;
 *   cmath_estimator_new(&e);                        // default options
 *   cmath_matrixView X = {data, rows, cols, cols, 1};  // row-major rows x cols
 *   cmath_estimatorFailure why;
 *   if (cmath_estimator_fit(e, &X, labels, NULL, &why) < 0)
 *       fprintf(stderr, "%s\n", why.text);
 *   cmath_estimator_predictProba(e, &Z, probabilities, predicted, NULL);
 *   cmath_estimator_delete(&e);
 *
 * Learning has two steps. Statistics: each class keeps, for each feature set,
 * the exact count, mean and covariance of the rows it learnt, without any
 * prior; accumulate and merge add to them, and they are what a saved file
 * keeps, so training more later (from the file) is exact. Scoring models:
 * finalize derives from the statistics what predicts - it leaves out the
 * features constant over all rows, folds the prior of K pseudo-samples into
 * every class, takes the class priors and prepares the models - or describes
 * why a class cannot score. fit and partialFit do both in one call.
 *
 * States: empty (nothing learnt), statistics (learnt, not ready to predict:
 * after accumulate or merge, or a finalize that failed) and ready (after a
 * successful fit, partialFit, finalize or load). Prediction needs ready.
 *
 * Classes. A class is an int32_t label; every label seen in the rows is a
 * class. Classes are kept in ascending label order, and every per-class
 * output (probability columns, log-likelihoods, getClasses) follows that
 * order. A class may carry a name (UTF-8, 1 to 4096 bytes, no zero byte,
 * unique among the classes); one without a given name is named by its label
 * in decimal ("3", "-1").
 *
 * Missing values. By default (CMATH_MISSING_MARGINALISE) a NaN value is a
 * missing feature: at training, the feature sets holding it do not learn the
 * row (the other sets do; the row still counts for its class's frequency); at
 * scoring, the sets holding it are evaluated on their other features
 * (marginalised), and a row whose every feature is missing gets the class
 * priors as its probabilities. With CMATH_MISSING_ERROR a NaN is refused
 * (STATUS_NOT_FINITE). An infinite value is refused under both.
 *
 * Threads. The estimator starts no threads and takes no locks. The calls that
 * take a const estimator only read it: once it is ready, any number of
 * threads may predict with one estimator at once, as long as no thread
 * changes it meanwhile; split a large block of rows across threads to use
 * several cores. Every other call changes the estimator and needs it alone.
 *
 * Failures. Every call returns a status, negative on failure. A failing call
 * leaves the estimator exactly as it was (its options, statistics, scoring
 * models and state). So that a failing release cannot undo a call that has
 * succeeded, what a call replaces (the former statistics and models, the
 * former option lists) is released at the start of the estimator's next
 * changing call, or by cmath_estimator_delete: until then the estimator holds
 * both. The calls that learn, predict or load take a last
 * argument failure: null, or a record that receives, on failure only, what
 * went wrong as data (which class, row, feature or pair of features; the
 * cause; what would help) and as one sentence for people. Front ends print
 * it; they need not re-derive anything from the rows.
 *
 * The header compiles as C99 and as C++.
 */
#ifndef MTHB_ESTIMATOR_H
#define MTHB_ESTIMATOR_H

#include <mthb/mthb.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The estimator: opaque, made by cmath_estimator_new and released by
 *  cmath_estimator_delete. */
typedef struct cmath_estimator cmath_estimator;

/* ---- Options ------------------------------------------------------------ */

/** Feature sets: all features in one set, modelled jointly (the default). */
#define CMATH_FEATURE_SETS_JOINT 0
/** Feature sets: one set per feature (naive Bayes). */
#define CMATH_FEATURE_SETS_NAIVE 1
/** Feature sets: the given groups of feature indices; a feature in no group
 *  is not used. */
#define CMATH_FEATURE_SETS_GROUPS 2

/** Class priors: every class weighted alike (the default). */
#define CMATH_CLASS_PRIORS_UNIFORM 0
/** Class priors: each class's share of the rows learnt. */
#define CMATH_CLASS_PRIORS_FREQUENCIES 1
/** Class priors: given probabilities by label. */
#define CMATH_CLASS_PRIORS_GIVEN 2

/** Missing values: a NaN value is a missing feature (the default). */
#define CMATH_MISSING_MARGINALISE 0
/** Missing values: a NaN value is refused with STATUS_NOT_FINITE. */
#define CMATH_MISSING_ERROR 1

/** The prior strength by default: 3 pseudo-samples per class. */
#define CMATH_ESTIMATOR_DEFAULT_PRIOR_STRENGTH 3
/** The memory limit by default: 8 GiB for the statistics and scoring models
 *  of all classes together (see cmath_estimator_setMemoryLimit). */
#define CMATH_ESTIMATOR_DEFAULT_MEMORY_LIMIT ((int64_t)8 << 30)

/* ---- The failure record ----------------------------------------------- */

/* Causes of a failure (cmath_estimatorFailure.cause). */
#define CMATH_CAUSE_NONE 0
/** Out of memory, or another failure of a sibling service (status names it). */
#define CMATH_CAUSE_RESOURCES 1
/** A bad argument or option: a null pointer where data is needed, a negative
 *  count, a group index outside the rows, given class priors that are not
 *  finite and positive, a label without a given prior. */
#define CMATH_CAUSE_BAD_ARGUMENT 2
/** Rows of another width than the estimator's (expected, found). */
#define CMATH_CAUSE_WIDTH 3
/** A value that is NaN (under CMATH_MISSING_ERROR) or infinite: row,
 *  feature, value. */
#define CMATH_CAUSE_NOT_FINITE 4
/** A statistic or log-likelihood beyond the range of double: class (or row,
 *  for a prediction) and the feature whose magnitude lies farthest from 1
 *  (huge or tiny), value (that magnitude). */
#define CMATH_CAUSE_OUT_OF_RANGE 5
/** A class's covariance of a set is singular because a feature is constant
 *  within the class: class, set, feature, value (the constant). */
#define CMATH_CAUSE_CONSTANT_FEATURE 6
/** ... because two features copy each other (equal, a multiple, or shifted):
 *  class, set, feature, otherFeature. */
#define CMATH_CAUSE_DUPLICATE_FEATURES 7
/** ... because the class has too few rows for the set: class, set, found
 *  (rows learnt by the set), expected (rows it needs: the set's size + 1). */
#define CMATH_CAUSE_TOO_FEW_SAMPLES 8
/** ... for another reason (features in linear combination): class, set. */
#define CMATH_CAUSE_SINGULAR 9
/** A set of a class learnt no row (every row missed one of its features) and
 *  there is no prior to stand in: class, set. */
#define CMATH_CAUSE_NO_SAMPLES 10
/** The statistics and models would exceed the memory limit, or a set holds
 *  more than 46340 features: set (the largest), found (bytes needed),
 *  expected (the limit). Status CSYS_STATUS_OUT_OF_MEMORY. */
#define CMATH_CAUSE_TOO_LARGE 11
/** A class name that is empty, too long, not UTF-8, the name of another
 *  class, or another name than the class already has: class, label. */
#define CMATH_CAUSE_BAD_NAME 12
/** Estimators that cannot be merged (another width, other feature sets). */
#define CMATH_CAUSE_MISMATCH 13
/** Bytes that are not a stored estimator: formatReason, offset. */
#define CMATH_CAUSE_BAD_FORMAT 14
/** A prediction, or save, before the estimator is ready (has learnt). */
#define CMATH_CAUSE_NOT_FITTED 15
/** Rows to learn from: none given. */
#define CMATH_CAUSE_NO_ROWS 16
/** A class that would hold more than INT32_MAX rows (STATUS_COUNT_OVERFLOW):
 *  class, found (its rows), expected (INT32_MAX). */
#define CMATH_CAUSE_TOO_MANY_ROWS 17

/* What would help (bits of cmath_estimatorFailure.advice); front ends phrase
 * them in their own option names. */
#define CMATH_ADVICE_PRIOR 0x1       /* a prior strength above 0, or a larger one */
#define CMATH_ADVICE_LEAVE_OUT 0x2   /* leave the feature(s) named out of the sets */
#define CMATH_ADVICE_NAIVE 0x4       /* one set per feature */
#define CMATH_ADVICE_SMALLER_SETS 0x8 /* smaller feature sets */
#define CMATH_ADVICE_MORE_ROWS 0x10  /* more rows of the class */
#define CMATH_ADVICE_RESCALE 0x20    /* express the feature in other units */

/**
 * What went wrong, as data. Fields that do not apply to the cause hold -1
 * (indices, counts) or 0.0 (value); classIndex and label name the class in
 * the estimator's class order (or of the rows being learnt).
 */
typedef struct cmath_estimatorFailure {
    int32_t status;       /* the status the call returned */
    int32_t cause;        /* CMATH_CAUSE_* */
    int32_t advice;       /* CMATH_ADVICE_* bits, 0 when nothing helps */
    int32_t classIndex;   /* the class, -1 */
    int32_t label;        /* its label (valid when classIndex >= 0) */
    int32_t set;          /* the feature set, in the order of the sets, -1 */
    int32_t feature;      /* a feature index, -1 */
    int32_t otherFeature; /* the second feature of a pair, -1 */
    int64_t row;          /* a row of the block given, -1 */
    int64_t expected;     /* what was expected (width, rows, bytes), -1 */
    int64_t found;        /* what was found, -1 */
    double value;         /* the value concerned (constant, offending value) */
    int32_t formatReason; /* CMATH_FORMAT_* of serialize.h, for CMATH_CAUSE_BAD_FORMAT */
    int64_t offset;       /* the byte offset of a format problem, -1 */
    /* One sentence for people, UTF-8, zero-terminated, naming the class by
     * its name: "class 'flat': feature 1 is constant (1) within the class,
     * so its covariance is singular". The advice is not in it. */
    char text[512];
} cmath_estimatorFailure;

/* ---- Life cycle ----------------------------------------------------------- */

/** Replaces what *estimator holds (released as by cmath_estimator_delete) by
 *  a new, empty estimator with the default options. *estimator must be null
 *  or hold an estimator. A failing release of the estimator it held is
 *  returned at once, *estimator keeping what is left of it (delete finishes
 *  the release); after any other failure *estimator is null.
 *  Statuses: CSTD_STATUS_BAD_ARGUMENT (estimator null), memory failures. */
MTHB_API int32_t cmath_estimator_new(cmath_estimator **estimator);

/** Replaces what *estimator holds by a copy of source: options, statistics,
 *  scoring models and state. source may be the estimator *estimator holds
 *  (the copy is made before the old one is released). When the copy fails
 *  *estimator is unchanged; when the release of the estimator it held fails,
 *  the copy is released again and *estimator keeps what is left of the old
 *  one (delete finishes the release). */
MTHB_API int32_t cmath_estimator_newClone(cmath_estimator **estimator, const cmath_estimator *source);

/** Releases the estimator and sets *estimator to null; a null *estimator
 *  returns 0. A failing release is returned with *estimator kept: a second
 *  call finishes the work. */
MTHB_API int32_t cmath_estimator_delete(cmath_estimator **estimator);

/** Forgets what the estimator learnt (back to empty); the options stay. The
 *  memory is given back at the next changing call or the delete. */
MTHB_API int32_t cmath_estimator_reset(cmath_estimator *estimator);

/* ---- Setting options -------------------------------------------------------
 * The feature sets take effect at the next fit (or first learning of an empty
 * estimator): statistics already learnt keep their sets. The prior strength
 * and the class priors take effect at the next finalize (fit, partialFit,
 * finalize, load keeps the file's). The missing-value policy and the memory
 * limit apply to every later call. Each setter returns CSTD_STATUS_BAD_ARGUMENT
 * for a value outside its range, changing nothing.
 */

/** kind: CMATH_FEATURE_SETS_*. For CMATH_FEATURE_SETS_GROUPS, groupCount
 *  groups, group g of sizes[g] indices taken in turn from indices (each
 *  index >= 0 and at most once per group, every group non-empty); for the
 *  other kinds indices and sizes are null and groupCount 0. */
MTHB_API int32_t cmath_estimator_setFeatureSets(cmath_estimator *estimator, int32_t kind,
                                                const int32_t *indices, const int32_t *sizes,
                                                int32_t groupCount);

/** K >= 0 pseudo-samples per class at the mean of all rows, with each
 *  feature's within-class pooled variance and no covariance; 0: no prior. */
MTHB_API int32_t cmath_estimator_setPriorStrength(cmath_estimator *estimator, int32_t pseudoSamples);

/** kind: CMATH_CLASS_PRIORS_*. For CMATH_CLASS_PRIORS_GIVEN, count pairs
 *  (labels[i], priors[i]), each prior finite and > 0, no label twice; every
 *  class needs one at finalize, and they are normalised over the classes.
 *  For the other kinds labels and priors are null and count 0. */
MTHB_API int32_t cmath_estimator_setClassPriors(cmath_estimator *estimator, int32_t kind,
                                                const int32_t *labels, const double *priors,
                                                int32_t count);

/** policy: CMATH_MISSING_*. */
MTHB_API int32_t cmath_estimator_setMissingValues(cmath_estimator *estimator, int32_t policy);

/** The most the statistics and scoring models of all classes may take, in
 *  bytes (> 0): learning refuses sets that need more, and load refuses files
 *  that would (so a caller bounds what a file of unknown origin costs; load
 *  refuses a density too large for the limit from its header, before reading
 *  its statistics). The measure, per class and feature set of s features:
 *  the records of two densities (the statistics and the scoring model) and
 *  three s x s matrices of doubles (the statistics' covariance, the model's
 *  covariance and its cached inverse), 24 s^2 bytes. A set may moreover hold
 *  no more than 46340 features (its covariance then has INT32_MAX entries,
 *  the most a matrix holds). */
MTHB_API int32_t cmath_estimator_setMemoryLimit(cmath_estimator *estimator, int64_t bytes);

/* ---- Reading options ---------------------------------------------------- */

/** The options as set (or as a loaded file gave them). Any out-parameter may
 *  be null. For groups, *groupCount receives their number, sizes (when not
 *  null, groupCount entries) their sizes and indices (when not null, as many
 *  entries as the sizes sum to) their indices, group after group: ask the
 *  count, then the sizes, then the indices. */
MTHB_API int32_t cmath_estimator_getFeatureSetsOption(const cmath_estimator *estimator, int32_t *kind,
                                                      int32_t *groupCount, int32_t *sizes,
                                                      int32_t *indices);
MTHB_API int32_t cmath_estimator_getPriorStrength(const cmath_estimator *estimator, int32_t *pseudoSamples);
/** *kind: CMATH_CLASS_PRIORS_*; *count the given pairs; labels and priors,
 *  when not null, receive them (count entries each). */
MTHB_API int32_t cmath_estimator_getClassPriorsOption(const cmath_estimator *estimator, int32_t *kind,
                                                      int32_t *count, int32_t *labels, double *priors);
MTHB_API int32_t cmath_estimator_getMissingValues(const cmath_estimator *estimator, int32_t *policy);
MTHB_API int32_t cmath_estimator_getMemoryLimit(const cmath_estimator *estimator, int64_t *bytes);

/* ---- Learning ------------------------------------------------------------ */

/**
 * Class names given with rows: count pairs (labels[i], names[i]). A label
 * that is not among the rows given nor already a class is refused.
 */
typedef struct cmath_classNames {
    int32_t count;
    const int32_t *labels;
    const char *const *names;
} cmath_classNames;

/**
 * Learns the rows of X afresh (as reset, accumulate, finalize, all or
 * nothing): labels holds one label per row; names is null or names classes.
 * The feature sets of the options are checked against the width (cols) and
 * the memory limit before any row is read.
 * Statuses: CSTD_STATUS_BAD_ARGUMENT, STATUS_DIMENSION_MISMATCH (a group
 * index not below cols), STATUS_NOT_FINITE, STATUS_OUT_OF_RANGE,
 * STATUS_DEGENERATE (a class cannot score), STATUS_COUNT_OVERFLOW (over
 * INT32_MAX rows in a class), CSYS_STATUS_OUT_OF_MEMORY (also the memory
 * limit: CMATH_CAUSE_TOO_LARGE), memory failures; failure describes them.
 */
MTHB_API int32_t cmath_estimator_fit(cmath_estimator *estimator, const cmath_matrixView *X,
                                     const int32_t *labels, const cmath_classNames *names,
                                     cmath_estimatorFailure *failure);

/** Learns more rows (accumulate, then finalize, all or nothing): a new label
 *  adds a class; an empty estimator is fitted. The rows must have the
 *  estimator's width. Statuses: those of fit. */
MTHB_API int32_t cmath_estimator_partialFit(cmath_estimator *estimator, const cmath_matrixView *X,
                                            const int32_t *labels, const cmath_classNames *names,
                                            cmath_estimatorFailure *failure);

/** Adds the rows to the statistics only; the estimator is then in the
 *  statistics state until finalize. The step of a trainer that learns in
 *  parts (processes, partitions) whose parts need not score on their own.
 *  Statuses: those of fit but STATUS_DEGENERATE. */
MTHB_API int32_t cmath_estimator_accumulate(cmath_estimator *estimator, const cmath_matrixView *X,
                                            const int32_t *labels, const cmath_classNames *names,
                                            cmath_estimatorFailure *failure);

/** Folds other's statistics into the estimator's (classes united, names
 *  too): afterwards it holds what accumulating other's rows would have given,
 *  within rounding. other must have the same width and feature sets (or the
 *  estimator be empty, when it takes other's); its options are not taken.
 *  other may be the estimator. The estimator is then in the statistics state
 *  (an empty other changes nothing).
 *  Statuses: STATUS_MODEL_MISMATCH (another width or other sets), a name
 *  conflict (CMATH_CAUSE_BAD_NAME, CSTD_STATUS_BAD_ARGUMENT),
 *  STATUS_COUNT_OVERFLOW, STATUS_OUT_OF_RANGE, memory failures. */
MTHB_API int32_t cmath_estimator_merge(cmath_estimator *estimator, const cmath_estimator *other,
                                       cmath_estimatorFailure *failure);

/** Derives the scoring models from the statistics with the present options
 *  and makes the estimator ready, or describes why a class cannot score
 *  (the estimator then stays as it was). Statuses: STATUS_NOT_FITTED (empty),
 *  STATUS_DEGENERATE, STATUS_OUT_OF_RANGE, CSTD_STATUS_BAD_ARGUMENT (given
 *  class priors that miss a class), memory failures. */
MTHB_API int32_t cmath_estimator_finalize(cmath_estimator *estimator, cmath_estimatorFailure *failure);

/* ---- Prediction (a ready estimator, only read) ---------------------------- */
/*
 * X has the estimator's width; outputs are written only on success and only
 * for X->rows rows (nothing for 0 rows). The whole block is checked before
 * anything is written (the one exception: a release of scratch memory that
 * fails once the outputs are complete is reported after they were written).
 * A feature that no scoring set holds (left out, or in no group) is not read.
 * Statuses: STATUS_NOT_FITTED (also in the statistics state),
 * STATUS_DIMENSION_MISMATCH (another width: CMATH_CAUSE_WIDTH),
 * STATUS_NOT_FINITE (an infinite value, or a NaN under CMATH_MISSING_ERROR:
 * row and feature), STATUS_OUT_OF_RANGE (a row absurdly far from every class:
 * row), CSTD_STATUS_BAD_ARGUMENT, memory failures.
 */

/** labels: X->rows entries, the label of the most probable class of each
 *  row (the first in class order of equally probable ones). */
MTHB_API int32_t cmath_estimator_predict(const cmath_estimator *estimator, const cmath_matrixView *X,
                                         int32_t *labels, cmath_estimatorFailure *failure);

/** probabilities: X->rows x classes doubles, row-major, each row in class
 *  order, summing to 1: the class priors times the class likelihoods,
 *  normalised. labels: null, or receives the predictions as
 *  cmath_estimator_predict. */
MTHB_API int32_t cmath_estimator_predictProba(const cmath_estimator *estimator, const cmath_matrixView *X,
                                              double *probabilities, int32_t *labels,
                                              cmath_estimatorFailure *failure);

/** logProbabilities: as probabilities, their natural logs computed as a
 *  log-softmax, so finite where the probability underflows to 0. */
MTHB_API int32_t cmath_estimator_predictLogProba(const cmath_estimator *estimator, const cmath_matrixView *X,
                                                 double *logProbabilities, int32_t *labels,
                                                 cmath_estimatorFailure *failure);

/** logLikelihoods: X->rows x classes doubles, row-major: the log density of
 *  each row under each class (no class prior). */
MTHB_API int32_t cmath_estimator_logLikelihoods(const cmath_estimator *estimator, const cmath_matrixView *X,
                                                double *logLikelihoods, cmath_estimatorFailure *failure);

/* ---- What was learnt (any state, only read) ------------------------------- */

/** *state: 0 empty, 1 statistics, 2 ready. */
#define CMATH_ESTIMATOR_EMPTY 0
#define CMATH_ESTIMATOR_STATISTICS 1
#define CMATH_ESTIMATOR_READY 2
MTHB_API int32_t cmath_estimator_getState(const cmath_estimator *estimator, int32_t *state);

/** The width of the rows learnt (0 when empty). */
MTHB_API int32_t cmath_estimator_getFeatureCount(const cmath_estimator *estimator, int32_t *features);

/** The number of classes (0 when empty). */
MTHB_API int32_t cmath_estimator_getClassCount(const cmath_estimator *estimator, int32_t *classes);

/** For each class in class order: labels[k] its label, rows[k] the rows it
 *  learnt (without pseudo-samples), priors[k] its class prior (of the last
 *  finalize; 0 before). Any array may be null; each takes classes entries. */
MTHB_API int32_t cmath_estimator_getClasses(const cmath_estimator *estimator, int32_t *labels, int64_t *rows,
                                            double *priors);

/** The name of class index (in class order): *name points into the estimator,
 *  valid until the estimator next changes. CSTD_STATUS_INDEX_OUT_OF_RANGE for
 *  an index outside the classes. */
MTHB_API int32_t cmath_estimator_getClassName(const cmath_estimator *estimator, int32_t index,
                                              const char **name);

/** The features left out as constant over the rows by the last finalize
 *  (ascending): *count receives their number; features, when not null,
 *  receives them. */
MTHB_API int32_t cmath_estimator_getLeftOut(const cmath_estimator *estimator, int32_t *count,
                                            int32_t *features);

/** The feature sets the scoring models use (the options' sets without the
 *  features left out; a set left empty is gone), into the caller's
 *  constructed sets, replaced; before a finalize, the sets of the
 *  statistics; none when empty. */
MTHB_API int32_t cmath_estimator_getFeatureSets(const cmath_estimator *estimator, cstd_vector_vector32 *sets);

/** The scoring models of a ready estimator, one per class in class order,
 *  identifier the label, prepared: *models points into the estimator, to be
 *  read only (every scoring call of mthb.h on prepared models only reads),
 *  valid until the estimator next changes. STATUS_NOT_FITTED before. */
MTHB_API int32_t cmath_estimator_getModels(const cmath_estimator *estimator,
                                           const cstd_vector_cmath_categoryModelBayesian **models);

/* ---- Stored form ---------------------------------------------------------- */

/**
 * Writes the estimator as a record of kind model list of the stored format
 * (docs/format.md), version 2: per class its label, name, rows and the
 * statistics of each set (without prior), and the width, the prior strength,
 * the class priors, the missing-value policy and the features left out.
 * The prior strength and class priors stored are those the scoring models
 * were made with (of the last finalize), so that the record loads predicting
 * as the estimator does; in the statistics state, the options.
 * bytes: a constructed byte vector (element size 1), contents replaced.
 * Statuses: STATUS_NOT_FITTED (empty), CSTD_STATUS_BAD_ARGUMENT (given class
 * priors, in the statistics state, that miss a class), memory failures.
 */
MTHB_API int32_t cmath_estimator_serialize(const cmath_estimator *estimator, cstd_vector *bytes);

/**
 * Replaces what the estimator learnt and its options (but the memory limit)
 * by those of a stored record, and makes it ready: a version-2 list as
 * cmath_estimator_serialize writes it, or a version-1 list of models with
 * class names (as earlier releases of mthb-classify wrote them: read as
 * statistics with the prior already in them, prior strength 0, uniform
 * class priors, the sets as groups, the width from the sets, after the
 * tools' last set {d - 1} of covariance [+infinity] that recorded the width
 * d is dropped again; the rows of a class are its densities' largest count,
 * pseudo-samples included, as version 1 stores no other; an empty name is
 * the label in decimal). A record whose statistics cannot score with its
 * options (a part of a training in parts, saved before the merge) loads in
 * the statistics state, where cmath_estimator_finalize says why.
 * What load builds is bounded by the bytes present and the memory limit:
 * nothing is sized from a feature index, and a density of more features than
 * the limit allows is refused from its header.
 * Statuses: STATUS_BAD_FORMAT (failure gives the reason and offset; also a
 * record no estimator could hold, CMATH_FORMAT_BAD_CLASSES: no class, two
 * models of one label, a class that learnt nothing, sets differing between
 * classes, two classes of one name), CSYS_STATUS_OUT_OF_MEMORY with
 * CMATH_CAUSE_TOO_LARGE (the memory limit), memory failures. On failure
 * nothing changed.
 */
MTHB_API int32_t cmath_estimator_load(cmath_estimator *estimator, const void *data, intptr_t size,
                                      cmath_estimatorFailure *failure);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_ESTIMATOR_H */
