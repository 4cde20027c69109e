/*
 * prior.h - the prior of --prior K: K pseudo-samples at the pooled mean with
 * the pooled variance of each feature and no covariance between features, as
 * a density (one set of features) or a category model (one density per set)
 * that training results merge into: the merge being exact, a class then holds
 * what training on the K pseudo-samples and its own samples gives.
 */
#ifndef MTHB_CLI_PRIOR_H
#define MTHB_CLI_PRIOR_H

#include "featureSets.h"
#include "statistics.h"

#include <mthb/mthb.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The prior's mean and variances (features doubles each): the overall mean
 * and the pooled variance of the given kind of every feature; a feature that
 * varies between classes but is constant within each, whose within-class
 * pooled variance is zero, takes its overall variance. Returns 0, or nonzero
 * without samples or memory. */
int cli_prior_moments(const cli_classStatistics *stats, cli_pooling pooling, double *mean,
                      double *variance);

/* Constructs density in raw storage: count pseudo-samples with mean
 * mean[features[j]] and variance variance[features[j]] on feature j of the
 * n features listed, independent of each other
 * (cmath_PDFMultivariateNormal_constructFromStatistics). Returns the status
 * of the first failing call; density is then unconstructed. */
int32_t cli_prior_constructDensity(cmath_PDFMultivariateNormal *density, int32_t count,
                                   const double *mean, const double *variance,
                                   const uint32_t *features, int32_t n);

/* Constructs model in raw storage with the given identifier, the sets of
 * setVector (sets, as a vector) and one prior density per set. Returns the
 * status of the first failing call; model is then unconstructed. */
int32_t cli_prior_constructModel(cmath_categoryModelBayesian *model, int32_t identifier,
                                 int32_t count, const double *mean, const double *variance,
                                 const cli_featureSets *sets,
                                 const cstd_vector_vector32 *setVector);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_PRIOR_H */
