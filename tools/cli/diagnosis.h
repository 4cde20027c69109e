/*
 * diagnosis.h - why a class's model cannot score, told from its training
 * data after mthb reports the status: too few samples for a joint set, a
 * feature constant within the class, a feature that copies another (exactly,
 * as a multiple, or shifted), a feature varying only in its last digits; or
 * which feature reaches the magnitudes whose statistics overflow. Each
 * sentence ends with what would help.
 */
#ifndef MTHB_CLI_DIAGNOSIS_H
#define MTHB_CLI_DIAGNOSIS_H

#include "dataset.h"
#include "featureSets.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* After STATUS_DEGENERATE for class c, trained on the rows of data with
 * mask[i] nonzero (every row when mask is NULL) over sets with prior
 * pseudo-samples: writes into message (size bytes) one sentence, starting
 * "class '<name>'", on what makes a covariance singular and what helps. */
void cli_diagnoseDegenerate(const dataset *data, const uint8_t *mask, int32_t c,
                            const cli_featureSets *sets, int32_t prior, char *message, size_t size);

/* After STATUS_OUT_OF_RANGE or STATUS_NOT_FINITE for class c: names the
 * feature of the sets with the largest magnitude in the class's rows. */
void cli_diagnoseRange(const dataset *data, const uint8_t *mask, int32_t c,
                       const cli_featureSets *sets, char *message, size_t size);

/* Two features within a class: their means, the sums of their squared and
 * crossed deviations from them, and whether the second copies the first. */
typedef struct cli_pairMoments {
    double meanA, meanB;
    double squaresA, squaresB, cross;
    int copy;
} cli_pairMoments;

/* What the diagnoses read of one class, for a program that holds the class
 * otherwise than as rows (statistics merged over processes, say); the two
 * functions above give them from the rows. */
typedef struct cli_classFacts {
    const char *name; /* the class's name */
    int64_t samples;  /* its training samples; 0: nothing is known of them */
    const cli_featureSets *sets;
    const void *context;
    /* The smallest and the largest value of feature f within the class. */
    void (*range)(const void *context, uint32_t f, double *low, double *high);
    /* The moments of the features at positions a < b of set k; returns 0
     * when they are not known, and no pair of the set is then named. */
    int (*pair)(const void *context, int32_t k, int32_t a, int32_t b, cli_pairMoments *moments);
    /* The work of one call of pair, in samples read: the pairs of a set are
     * examined only while their work stays within a budget. */
    double pairCost;
} cli_classFacts;

/* cli_diagnoseDegenerate and cli_diagnoseRange from the facts of a class. */
void cli_diagnoseDegenerateFacts(const cli_classFacts *facts, int32_t prior, char *message,
                                 size_t size);
void cli_diagnoseRangeFacts(const cli_classFacts *facts, char *message, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_DIAGNOSIS_H */
