/*
 * training.h - training the library's estimator (mthb/estimator.h) from the
 * command line. The estimator holds every rule of training (the feature sets
 * against the width and the memory limit, the features left out, the prior,
 * the class priors, the diagnosis of a class that cannot score); this module
 * hands it the options of the command line, the rows of the data reader
 * chunk by chunk with the names of their classes, and prints what it says.
 */
#ifndef MTHB_CLI_TRAINING_H
#define MTHB_CLI_TRAINING_H

#include "featureSets.h"
#include "reader.h"

#include <mthb/estimator.h>

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cli_trainingOptions {
    const char *sets;        /* --sets text, or NULL */
    int naive;               /* --naive: one set per feature */
    int densities;           /* --densities: one joint density per class (the default sets) */
    int32_t prior;           /* --prior K, or -1 when not given */
    const char *classPriors; /* --class-priors text, or NULL when not given */
    const char *init;        /* --init MODEL, or NULL */
} cli_trainingOptions;

/* Parses --class-priors: "uniform", "frequencies", or probabilities in class
 * order separated by commas, each finite and above 0 (the estimator
 * normalises them). *kind receives the CMATH_CLASS_PRIORS_ kind, *count the
 * number of probabilities (0 for the other kinds) and values, when not NULL,
 * the probabilities. Returns 1, or 0 for a malformed text. */
int cli_parseClassPriors(const char *text, int32_t *kind, double *values, int32_t *count);

/* Sets the feature sets of a new estimator that will learn rows of
 * `features` features: --sets (checked against the width), --naive, else one
 * joint set. Failures are reported. Returns a CLI_EXIT_ status. */
int cli_configureSets(cmath_estimator *estimator, const cli_trainingOptions *options, int32_t features);

/* Sets the prior strength when --prior was given and the kind of class
 * priors when --class-priors names one (uniform, frequencies; given
 * probabilities need the classes and are set by cli_finalize); the others
 * stay as the estimator has them (its defaults, or a loaded model's).
 * Failures are reported. Returns a CLI_EXIT_ status. */
int cli_configurePriors(cmath_estimator *estimator, const cli_trainingOptions *options);

/* The index of label among the count ascending labels of the classes (an
 * estimator's class order), or -1. */
int32_t cli_classIndexOfLabel(const int32_t *labels, int32_t count, int32_t label);

/* The name of the class of a label, for the classes that rows bring. */
typedef const char *(*cli_nameOfLabel)(void *context, int32_t label);

/* cmath_estimator_accumulate with the names of the classes the block brings
 * (those of its labels the estimator does not hold yet; nameOf gives each, or
 * NULL for a class named by its label). Returns the estimator's status
 * (failure filled on failure, also when this function's own memory runs
 * out). */
int32_t cli_accumulate(cmath_estimator *estimator, const cmath_matrixView *X, const int32_t *labels,
                       cli_nameOfLabel nameOf, void *context, cmath_estimatorFailure *failure);

/* Rows of a chunk learnt by one task: a chunk of at least twice as many rows
 * is cut into parts of at least this many, which the pool's threads learn
 * into estimators of their own, merged in row order into the estimator. The
 * parts follow from the rows alone, so the model does not depend on the
 * threads. */
#define CLI_PART_ROWS 8192

/* Learning the rows of a data reader chunk by chunk. The reader's classes
 * become the estimator's: with the reader's labels, or, when the estimator
 * already holds classes (a model given to --init), by name - a class of the
 * model is the class of the same name, and a new class takes its reader
 * label when that is free, else the next label above every label in use. */
typedef struct cli_learner {
    cmath_estimator *estimator;
    cmath_estimator *options; /* empty, with the estimator's options: the start of a part */
    data_reader *reader;
    data_pool *pool;
    int byName;
    int32_t classes;   /* reader classes met so far */
    int32_t *labelOf;  /* reader class -> estimator label */
    int64_t *firstRow; /* reader class -> the first row that has it, or -1 */
    int32_t seen;      /* classes with a first row */
    int32_t capacity;
    int32_t *scratch; /* a chunk's labels, mapped */
    int32_t scratchCapacity;
    int64_t rows; /* rows learnt */
} cli_learner;

/* Starts learning into estimator (which may hold a model, and has its
 * options) from reader, the parts of large chunks on the threads of pool
 * (NULL: the caller's thread). Returns a CLI_EXIT_ status, failures reported;
 * the learner needs cli_learner_end either way. */
int cli_learner_begin(cli_learner *learner, cmath_estimator *estimator, data_reader *reader, data_pool *pool);

/* Learns one chunk (cmath_estimator_accumulate). A failure is reported with
 * what it concerns: a row by its line, a class name by the line that brings
 * it. Returns a CLI_EXIT_ status. */
int cli_learner_learn(cli_learner *learner, const data_chunk *chunk);

/* After the last chunk: every class of a header of counts must have had a
 * row, unless the estimator holds it already (reported, CLI_EXIT_BAD_INPUT).
 * Returns a CLI_EXIT_ status. */
int cli_learner_checkClasses(const cli_learner *learner);

/* Releases what the learner holds (not the estimator, the reader or the
 * pool). Returns exitStatus, or CLI_EXIT_FAILED_CALL after a failed release
 * (reported unless exitStatus reports a failure already). */
int cli_learner_end(cli_learner *learner, int exitStatus);

/* Makes the estimator ready: given class probabilities of --class-priors are
 * set (one per class, in class order), then cmath_estimator_finalize; a
 * failure is reported with context (NULL or "fold 2: ") before it. Returns a
 * CLI_EXIT_ status. */
int cli_finalize(cmath_estimator *estimator, const cli_trainingOptions *options, const char *context);

/* Notes the features the estimator left out as constant over the rows (rows
 * of `features` features). */
void cli_noteEstimatorLeftOut(const cmath_estimator *estimator, int32_t features);

/* The sets the options name for rows of `features` features (--sets, --naive,
 * else one joint set), for a summary before training. Returns a CLI_EXIT_
 * status, failures reported. */
int cli_optionSets(const cli_trainingOptions *options, int32_t features, cli_featureSets *sets);

/* Deletes *estimator (cmath_estimator_delete), a release that fails
 * reported (unless exitStatus reports a failure already) and finished by a
 * second call. Returns exitStatus, or CLI_EXIT_FAILED_CALL after a failed
 * release. */
int cli_deleteEstimator(cmath_estimator **estimator, int exitStatus);

/* What the summaries of the commands tell of an estimator, copied out of it
 * (so that the estimator can be released before the output is committed). */
typedef struct cli_modelFacts {
    int32_t classes;
    char **names;      /* classes names, in class order */
    int32_t *labels;   /* classes labels */
    int64_t *rows;     /* classes rows learnt */
    double *priors;    /* classes class priors (of the last finalize; 0 before) */
    int32_t features;  /* the width of the rows */
    int32_t prior;     /* the prior strength */
    int32_t priorKind; /* CMATH_CLASS_PRIORS_* */
    int ready;         /* the estimator was ready */
    cli_featureSets sets; /* the sets the estimator scores with (none before it learnt) */
} cli_modelFacts;

/* Copies the facts of estimator into *facts. Returns a CLI_EXIT_ status,
 * failures reported; *facts needs cli_modelFacts_free either way. */
int cli_modelFacts_take(const cmath_estimator *estimator, cli_modelFacts *facts);

/* Releases the facts; *facts is zeroed. Safe on zeroed facts. */
void cli_modelFacts_free(cli_modelFacts *facts);

/* The summary line of the model: "model: one category model per class,
 * feature sets {0..3}" (with --densities: "one multivariate normal density
 * per class, features {0..3}"). */
void cli_printModelLine(FILE *out, const cli_trainingOptions *options, const cli_featureSets *sets);

/* The summary lines of the priors: "prior: ..." (the prior strength) and
 * "class priors: ..." (the kind, and each class's when the estimator was
 * ready). */
void cli_printPriorLines(FILE *out, const cli_modelFacts *facts);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_TRAINING_H */
