/*
 * training.h - training the models of one class set: one category model per
 * class of a labelled data set (or of the rows a mask selects), over feature
 * sets from the options with the features that are constant over the training
 * data left out, with the prior of --prior K merged in, checked to score
 * (prepared), and every failure reported with its class and a diagnosis.
 *
 * cli_trainClasses does it all; the steps are exported for programs that
 * train in parts (per process) and merge before the prior.
 */
#ifndef MTHB_CLI_TRAINING_H
#define MTHB_CLI_TRAINING_H

#include "dataset.h"
#include "featureSets.h"
#include "statistics.h"

#include <mthb/mthb.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cli_trainingOptions {
    const char *sets;    /* --sets text, or NULL */
    int naive;           /* --naive: one set per feature */
    int densities;       /* --densities: one density per class, by batch update */
    int32_t prior;       /* --prior K: pseudo-samples per class; 0 for none */
    cli_pooling pooling; /* which pooled variance the prior takes */
} cli_trainingOptions;

typedef struct cli_trainedClasses {
    /* One model per class, in class order, identifier the class index,
     * prepared (so scoring only reads them). */
    cstd_vector_cmath_categoryModelBayesian models;
    int haveModels;
    cli_featureSets sets; /* the sets trained: the options' sets without leftOut */
    int32_t *leftOut;     /* features constant over the training data, ascending */
    int32_t leftOutCount;
    int64_t *samples; /* training samples per class */
} cli_trainedClasses;

/*
 * Trains one model per class of data on the rows i with mask[i] nonzero
 * (every row when mask is NULL):
 *  1. every class needs a training sample;
 *  2. the per-class statistics give the features constant over the training
 *     data, which are left out of every set (a set left empty disappears), and
 *     the pooled mean and variances of the prior;
 *  3. the sets must fit the memory limits (cli_featureSets_checkMemory);
 *  4. category models are adapted sample by sample; with --densities each
 *     class's density learns its samples in one batch update;
 *  5. with a prior, each model (density) is merged with the prior's;
 *  6. every model is prepared; a model that cannot score is diagnosed.
 * context prefixes the messages ("fold 2: "), or is NULL. Failures are
 * reported. Returns a CLI_EXIT_ status; on failure *trained is zeroed.
 */
int cli_trainClasses(const dataset *data, const uint8_t *mask, const cli_trainingOptions *options,
                     const char *context, cli_trainedClasses *trained);

/*
 * Steps 1 to 3, and the prior's moments, from the statistics of all training
 * rows (as a program that trains in parts merges them): checks that every
 * class has a sample (classNames name them in messages), sets constant[f]
 * (features bytes) for the features constant over the rows, builds *sets from
 * the options without them and checks their memory; with a prior, fills mean
 * and variance (features doubles each) and checks they are finite for every
 * feature of the sets. context prefixes the messages, or is NULL. Failures are
 * reported. Returns a CLI_EXIT_ status; *sets needs cli_featureSets_free
 * either way.
 */
int cli_planTraining(const cli_classStatistics *stats, char *const *classNames,
                     const cli_trainingOptions *options, const char *context, uint8_t *constant,
                     cli_featureSets *sets, double *mean, double *variance);

/* Releases what cli_trainClasses made; *trained is zeroed. Returns
 * CLI_EXIT_OK, or CLI_EXIT_FAILED_CALL after reporting a failed release. */
int cli_trainedClasses_destruct(cli_trainedClasses *trained);

/* Step 4 for category models: constructs models (one per class, identifier
 * the class index, sets setVector) and adapts each to its class's rows.
 * Returns a CLI_EXIT_ status, failures reported; models unconstructed on
 * failure. */
int cli_adaptModels(const dataset *data, const uint8_t *mask, const cli_featureSets *sets,
                    const cstd_vector_vector32 *setVector, const char *context,
                    cstd_vector_cmath_categoryModelBayesian *models);

/* Steps 4 and 5 for --densities: constructs models holding, for each class,
 * one density over the features of the single set, trained by one batch
 * update and merged (cmath_PDFMultivariateNormal_merge) with the prior of
 * prior pseudo-samples of the given mean and variances (none when prior is
 * 0). Returns a CLI_EXIT_ status, as cli_adaptModels. */
int cli_trainDensityModels(const dataset *data, const uint8_t *mask, const cli_featureSets *sets,
                           const cstd_vector_vector32 *setVector, int32_t prior, const double *mean,
                           const double *variance, const char *context,
                           cstd_vector_cmath_categoryModelBayesian *models);

/* Step 5 for category models: merges into every model
 * (cmath_categoryModelBayesian_merge) the prior of prior pseudo-samples of
 * the given mean and variances over sets; classNames name the models in
 * messages. Returns a CLI_EXIT_ status. */
int cli_mergePrior(cstd_vector_cmath_categoryModelBayesian *models, char *const *classNames,
                   const cli_featureSets *sets, const cstd_vector_vector32 *setVector,
                   int32_t prior, const double *mean, const double *variance, const char *context);

/* Step 6: prepares every model; on failure reports the class and, from its
 * training rows in data and mask, what makes it fail (cli_diagnoseDegenerate,
 * cli_diagnoseRange). Returns a CLI_EXIT_ status. */
int cli_prepareModels(cstd_vector_cmath_categoryModelBayesian *models, const dataset *data,
                      const uint8_t *mask, const cli_featureSets *sets, int32_t prior,
                      const char *context);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_TRAINING_H */
