/*
 * mergedDiagnosis.c - the diagnoses of diagnosis.c from merged statistics:
 * the class's range of each feature from its statistics, the moments of a
 * pair of features from the merged model's density of their set.
 */
#include "mergedDiagnosis.h"

#include "diagnosis.h"

#include <math.h>
#include <string.h>

/* The context handed through cli_classFacts to the two callbacks below. It only borrows its
   pointers, so the statistics, sets and model must outlive the diagnosis call. */
typedef struct mergedClass {
    const cli_classStatistics *stats;
    int32_t c;
    const cli_featureSets *sets;
    const cmath_PDFMultivariateNormal *densities; /* one per set, or NULL */
} mergedClass;

static void mergedRange(const void *context, uint32_t f, double *low, double *high)
{
    const mergedClass *m = (const mergedClass *)context;
    /* The range arrays hold one run of features per class: with 30 features, class 2 and feature 4
       sit at 2 * 30 + 4 = 64. Widening before the multiplication keeps the product out of 32-bit
       arithmetic. */
    const size_t at = (size_t)m->c * (size_t)m->stats->features + f;
    *low = m->stats->minimum[at];
    *high = m->stats->maximum[at];
}

/* From the density's mean and covariance; a shifted copy within rounding
 * counts as a copy, since the values themselves are not at hand. */
static int mergedPair(const void *context, int32_t k, int32_t a, int32_t b, cli_pairMoments *p)
{
    const mergedClass *m = (const mergedClass *)context;
    const cmath_PDFMultivariateNormal *d = m->densities ? &m->densities[k] : NULL;
    const int32_t s = m->sets->sizes[k];
    double slope, offset;
    /* Here a and b are positions within set k, not feature numbers, so the matrices must match the
       set's size before they are indexed. On a 0 return, p is left untouched. */
    if (!d || d->sampleCount == 0 || d->covariance.rows != s || d->covariance.cols != s ||
        d->mean.rows != s)
        return 0;
    memset(p, 0, sizeof *p);
    p->squaresA = d->covariance.rowPointers[a][a];
    p->squaresB = d->covariance.rowPointers[b][b];
    p->cross = d->covariance.rowPointers[a][b];
    p->meanA = d->mean.rowPointers[a][0];
    p->meanB = d->mean.rowPointers[b][0];
    /* Regression of b on a. A constant a gives slope 0, which fails the slope test below, so it is
       never reported as a copy. */
    slope = p->squaresA > 0.0 ? p->cross / p->squaresA : 0.0;
    offset = p->meanB - slope * p->meanA;
    /* The offset tolerance is relative: with slope 1 and means near 50, offsets up to about 5e-8
       pass. */
    p->copy = fabs(slope - 1.0) <= 1e-12 && fabs(offset) <= 1e-9 * fmax(fabs(p->meanB), fabs(p->meanA));
    return 1;
}

static void mergedFacts(const cli_classStatistics *stats, int32_t c, const char *name,
                        const cli_featureSets *sets, const cmath_categoryModelBayesian *model,
                        mergedClass *merged, cli_classFacts *facts)
{
    int32_t count = 0;
    merged->stats = stats;
    merged->c = c;
    merged->sets = sets;
    merged->densities = NULL;
    /* mergedPair indexes the densities by set number, so a failed lookup or a differing count
       drops them all. */
    if (model &&
        (cstd_vector_cmath_PDFMultivariateNormal_getBeginSizeConst(
             &model->densities, (const void **)&merged->densities, &count) < 0 ||
         count != sets->count))
        merged->densities = NULL;
    facts->name = name;
    facts->samples = stats->count[c];
    facts->sets = sets;
    /* facts keeps a pointer to merged, so the caller must keep both alive together. */
    facts->context = merged;
    facts->range = mergedRange;
    facts->pair = mergedPair;
    facts->pairCost = 1.0;
}

void mpi_diagnoseDegenerate(const cli_classStatistics *stats, int32_t c, const char *name,
                            const cli_featureSets *sets, int32_t prior,
                            const cmath_categoryModelBayesian *model, char *message, size_t size)
{
    mergedClass merged;
    cli_classFacts facts;
    mergedFacts(stats, c, name, sets, model, &merged, &facts);
    cli_diagnoseDegenerateFacts(&facts, prior, message, size);
}

void mpi_diagnoseRange(const cli_classStatistics *stats, int32_t c, const char *name,
                       const cli_featureSets *sets, char *message, size_t size)
{
    mergedClass merged;
    cli_classFacts facts;
    /* Without a model mergedPair returns 0 for every pair, leaving only the ranges. */
    mergedFacts(stats, c, name, sets, NULL, &merged, &facts);
    cli_diagnoseRangeFacts(&facts, message, size);
}
