/*
 * statistics.h - per-class statistics of the features of a data set (count,
 * mean, sum of squared deviations, minimum and maximum), from which the prior
 * takes its pooled mean and variances and the trainer tells constant
 * features. Statistics of parts of the data (folds, the shares of several
 * processes) merge exactly, so the parts give what the whole gives.
 */
#ifndef MTHB_CLI_STATISTICS_H
#define MTHB_CLI_STATISTICS_H

#include "dataset.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cli_classStatistics {
    int32_t classes;
    int32_t features;
    int64_t *count;  /* classes: samples */
    double *mean;    /* classes x features, row-major: the class means */
    double *squares; /* classes x features: sums of squared deviations from the class mean */
    double *minimum; /* classes x features */
    double *maximum; /* classes x features */
} cli_classStatistics;

/* The two pooled variances of a feature over the samples of all classes, N
 * in all, n_c of class c with variance var_c:
 *  CLI_POOLED_OVERALL       the variance about the overall mean, of all
 *                           samples as one set;
 *  CLI_POOLED_WITHIN_CLASS  sum over classes of n_c var_c / N, the spread
 *                           about each class's own mean. */
typedef enum cli_pooling { CLI_POOLED_OVERALL = 0, CLI_POOLED_WITHIN_CLASS = 1 } cli_pooling;

/* Constructs statistics without samples. Returns 0, or nonzero when memory
 * runs out (stats then zeroed). */
int cli_classStatistics_construct(cli_classStatistics *stats, int32_t classes, int32_t features);

/* Releases the arrays; *stats is zeroed. Safe on zeroed statistics. */
void cli_classStatistics_destruct(cli_classStatistics *stats);

/* Adds the labelled rows i of data with mask[i] nonzero (every row when mask
 * is NULL), one at a time (Welford's update). data has stats' classes and
 * features. */
void cli_classStatistics_add(cli_classStatistics *stats, const dataset *data, const uint8_t *mask);

/* Adds other's samples to stats (the exact pairwise merge); both have the
 * same classes and features. */
void cli_classStatistics_merge(cli_classStatistics *stats, const cli_classStatistics *other);

/* The overall mean of every feature (features doubles) and its pooled
 * variance of the given kind, over all samples. Returns 0, or nonzero when
 * there are no samples. A variance may come out infinite when the data's
 * spread is beyond the range of double. */
int cli_classStatistics_pooled(const cli_classStatistics *stats, cli_pooling pooling, double *mean,
                               double *variance);

/* Sets constant[f] to 1 for the features whose values are all equal over
 * every sample of every class, else to 0; returns how many are constant. */
int32_t cli_classStatistics_constant(const cli_classStatistics *stats, uint8_t *constant);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_STATISTICS_H */
