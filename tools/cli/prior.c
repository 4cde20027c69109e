/*
 * prior.c - prior densities and category models of pseudo-samples.
 */
#include "prior.h"

#include <stdlib.h>
#include <string.h>

/* Builds the pseudo-sample prior that training results merge into. The moments function supplies a
   mean and variance for every feature; the density function picks out the listed features, and the
   model function calls it once per feature set. Statuses are passed up, and temporary arrays are
   freed on success and failure alike. */
int32_t cli_prior_constructDensity(cmath_PDFMultivariateNormal *density, int32_t count,
                                   const double *mean, const double *variance,
                                   const uint32_t *features, int32_t n)
{
    const size_t d = (size_t)n;
    double *means = (double *)malloc(d * sizeof *means);
    double *covariance = (double *)calloc(d * d, sizeof *covariance);
    /* Stands as the result if either allocation fails. */
    int32_t status = CSYS_STATUS_OUT_OF_MEMORY;
    size_t j;
    if (means && covariance) {
        for (j = 0; j < d; ++j) {
            means[j] = mean[features[j]];
            /* Only the diagonal is set, at 0, 4 and 8 for three features; calloc left the
               covariances zero. */
            covariance[j * d + j] = variance[features[j]];
        }
        status = cmath_PDFMultivariateNormal_constructFromStatistics(density, count, n, means,
                                                                     covariance);
    }
    free(means);
    free(covariance);
    return status;
}

int32_t cli_prior_constructModel(cmath_categoryModelBayesian *model, int32_t identifier,
                                 int32_t count, const double *mean, const double *variance,
                                 const cli_featureSets *sets, const cstd_vector_vector32 *setVector)
{
    int32_t k, at = 0, status = cmath_categoryModelBayesian_construct(model);
    if (status < 0)
        return status;
    model->identifier = identifier;
    status = cmath_categoryModelBayesian_setDependentFeatureSets(model, setVector);
    if (status >= 0)
        status = cstd_vector_cmath_PDFMultivariateNormal_reserve(&model->densities, sets->count);
    for (k = 0; status >= 0 && k < sets->count; ++k) {
        cmath_PDFMultivariateNormal density;
        /* The sets lie end to end in indices, and at is the start of set k: sizes 2 and 3 start at
           0 and 2. */
        status = cli_prior_constructDensity(&density, count, mean, variance, sets->indices + at,
                                            sets->sizes[k]);
        if (status < 0)
            break;
        density.identifier = identifier;
        status = cstd_vector_cmath_PDFMultivariateNormal_pushBack(&model->densities, &density);
        {
            /* The local density is destructed whether or not the push succeeded, and a failed
               release counts only when the push went well. */
            const int32_t released = cmath_PDFMultivariateNormal_destruct(&density);
            if (status >= 0 && released < 0)
                status = released;
        }
        at += sets->sizes[k];
    }
    /* Destructing here also drops the densities already added, so the caller must not destruct the
       model after a failure. */
    if (status < 0)
        cmath_categoryModelBayesian_destruct(model);
    return status;
}

/* The prior's variances: the pooled variance of each feature. A feature that
 * varies between classes but is constant within each has a within-class
 * pooled variance of zero, which helps no class; it takes its overall
 * variance instead. */
int cli_prior_moments(const cli_classStatistics *stats, cli_pooling pooling, double *mean,
                      double *variance)
{
    double *overall = NULL;
    int32_t f;
    if (cli_classStatistics_pooled(stats, pooling, mean, variance) != 0)
        return 1;
    /* The other pooling needs no replacement, as its variances are used as they are. */
    if (pooling != CLI_POOLED_WITHIN_CLASS)
        return 0;
    overall = (double *)malloc((size_t)stats->features * sizeof *overall);
    if (!overall)
        return 1;
    cli_classStatistics_pooled(stats, CLI_POOLED_OVERALL, mean, overall);
    /* A feature constant over all samples has an overall variance of zero too and so keeps zero. */
    for (f = 0; f < stats->features; ++f)
        if (variance[f] == 0.0)
            variance[f] = overall[f];
    free(overall);
    return 0;
}
