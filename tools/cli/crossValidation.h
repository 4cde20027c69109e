/*
 * crossValidation.h - stratified k-fold cross-validation: each fold in turn
 * is classified by models trained (cli_trainClasses) on the other folds; with
 * missing rates, each test sample is classified again with that fraction of
 * its features marked invalid at random.
 */
#ifndef MTHB_CLI_CROSS_VALIDATION_H
#define MTHB_CLI_CROSS_VALIDATION_H

#include "dataset.h"
#include "options.h"
#include "training.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cli_crossValidation {
    int32_t folds;
    int32_t *fold;         /* rows: the fold of each sample */
    int32_t *predicted;    /* rows: the class predicted when the sample was tested */
    double *probabilities; /* rows x classes: the class probabilities then, in class order */
    long *foldTotal;       /* folds: test samples */
    long *foldCorrect;     /* folds: correct predictions */
    int32_t *leftOutFolds; /* features: folds in which the feature was constant, left out */
    int rateCount;
    double rates[CLI_MAX_RATES];
    int32_t invalid[CLI_MAX_RATES];  /* features marked invalid per sample at each rate */
    long rateCorrect[CLI_MAX_RATES]; /* correct predictions over all folds at each rate */
} cli_crossValidation;

/* Runs the cross-validation of data (labelled, every class with a training
 * sample in every fold) with `folds` folds dealt with seed, and the missing
 * rates of rates (rateCount of them, perhaps 0). Failures are reported.
 * Returns a CLI_EXIT_ status; *cv is filled, or zeroed on failure. */
int cli_crossValidate(const dataset *data, const cli_trainingOptions *training, int32_t folds,
                      uint64_t seed, const double *rates, int rateCount, cli_crossValidation *cv);

/* Releases the arrays; *cv is zeroed. Safe on a zeroed one. */
void cli_crossValidation_free(cli_crossValidation *cv);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_CROSS_VALIDATION_H */
