/*
 * mergedDiagnosis.c - the diagnoses of diagnosis.c from merged statistics.
 */
#include "mergedDiagnosis.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* Turns the per-class counts, extremes and merged densities of a training run into one message
   saying why a class cannot be modelled. For a singular covariance the checks run from the
   plainest cause to the subtlest, the first that applies writes the message and returns 1, and a
   general text closes the chain. A separate entry point names the feature of largest magnitude
   when values leave the usable range. The helpers read the feature sets as one flat index array
   cut up by the set sizes, and the statistics as one row of features per class. */
#define HELP_PRIOR "use --prior K (pseudo-samples for every class)"

/* The sum of the set sizes, which is the number of entries in the flat index array; a feature
   listed in two sets counts twice. */
static int32_t listed(const cli_featureSets *sets)
{
    int32_t k, total = 0;
    for (k = 0; k < sets->count; ++k)
        total += sets->sizes[k];
    return total;
}

/* The covariance of n samples has rank at most n - 1, so a set of s features needs n of at least s
   + 1. With 3 samples and 3 features the rank is at most 2, hence singular. Expects n above 0 and
   reports the first set that falls short. */
static int tooFewSamples(const char *name, int64_t n, const cli_featureSets *sets, char *message,
                         size_t size)
{
    int32_t k;
    for (k = 0; k < sets->count; ++k) {
        const long s = (long)sets->sizes[k];
        if (n > sets->sizes[k])
            continue;
        /* With n above 0 and not above s, s = 1 leaves only n = 1, so the text can state the
           number outright. */
        if (s == 1)
            snprintf(message, size, "class '%s' has 1 sample: a variance needs at least 2; %s",
                     name, HELP_PRIOR);
        else if (sets->count == 1)
            snprintf(message, size,
                     "class '%s' has %ld sample%s for %ld features: a joint covariance needs more "
                     "samples than features; use --prior, --naive or --sets",
                     name, (long)n, n == 1 ? "" : "s", s);
        else
            snprintf(message, size,
                     "class '%s' has %ld sample%s for the %ld features of feature set %ld: a joint "
                     "covariance needs more samples than features; use --prior, --naive or "
                     "smaller --sets",
                     name, (long)n, n == 1 ? "" : "s", s, (long)k + 1);
        return 1;
    }
    return 0;
}

/* The features of the sets that are constant within the class: minimum and
 * maximum equal. */
static int constantFeatures(const cli_classStatistics *stats, int32_t c, const char *name,
                            const cli_featureSets *sets, char *message, size_t size)
{
    const size_t at = (size_t)c * (size_t)stats->features;
    const int32_t total = listed(sets);
    /* At least one element is requested, because malloc(0) may return null and would then look
       like a failed allocation. The total is a sufficient bound, since an index adds at most one
       entry. */
    int32_t *constant = (int32_t *)malloc((size_t)(total > 0 ? total : 1) * sizeof *constant);
    int32_t found = 0, k, j;
    char list[96];
    /* Without memory the check reports nothing found, and the caller goes on to its next test. */
    if (!constant)
        return 0;
    for (k = 0; k < total; ++k) {
        const uint32_t f = sets->indices[k];
        int fresh = stats->minimum[at + f] == stats->maximum[at + f];
        /* Sets may share a feature; searching those already found keeps it from being listed twice
           and from turning the singular wording into the plural. */
        for (j = 0; j < found && fresh; ++j)
            fresh = constant[j] != (int32_t)f;
        if (fresh)
            constant[found++] = (int32_t)f;
    }
    if (found == 1)
        snprintf(message, size,
                 "class '%s': feature %ld is constant (%g) within the class, so its covariance is "
                 "singular; %s, or leave the feature out with --sets",
                 name, (long)constant[0], stats->minimum[at + (size_t)constant[0]], HELP_PRIOR);
    else if (found > 1) {
        cli_formatFeatureList(list, sizeof list, constant, found);
        snprintf(message, size,
                 "class '%s': features %s are constant within the class (feature %ld at %g), so "
                 "its covariance is singular; %s, or leave the features out with --sets",
                 name, list, (long)constant[0], stats->minimum[at + (size_t)constant[0]],
                 HELP_PRIOR);
    }
    free(constant);
    return found > 0;
}

/* Constant features fail the high > low test and are left out here. The limit is relative to the
   larger magnitude: 64 times DBL_EPSILON is about 1.4e-14, so near 1e6 a spread up to about 1.4e-8
   counts as noise. */
static int roundingNoise(const cli_classStatistics *stats, int32_t c, const char *name,
                         const cli_featureSets *sets, char *message, size_t size)
{
    const size_t at = (size_t)c * (size_t)stats->features;
    const int32_t total = listed(sets);
    int32_t k;
    for (k = 0; k < total; ++k) {
        const uint32_t f = sets->indices[k];
        const double low = stats->minimum[at + f], high = stats->maximum[at + f];
        if (high > low && high - low <= 64.0 * DBL_EPSILON * fmax(fabs(low), fabs(high))) {
            snprintf(message, size,
                     "class '%s': feature %lu varies only in its last digits within the class "
                     "(from %.17g to %.17g), which is rounding noise, not a spread; subtract an "
                     "offset from the feature, or leave it out with --sets",
                     name, (unsigned long)f, low, high);
            return 1;
        }
    }
    return 0;
}

/* Two features of one set whose correlation in the merged density has
 * magnitude 1: one is a copy, a multiple or a shifted multiple of the other. */
static int dependentPair(const cmath_categoryModelBayesian *model, const char *name,
                         const cli_featureSets *sets, char *message, size_t size)
{
    const cmath_PDFMultivariateNormal *densities = NULL;
    int32_t count = 0, k, a, b, at = 0;
    /* Densities are matched to sets by position, so a model with another number of densities
       cannot be examined. */
    if (cstd_vector_cmath_PDFMultivariateNormal_getBeginSizeConst(
            &model->densities, (const void **)&densities, &count) < 0 ||
        count != sets->count)
        return 0;
    /* The offset must advance before k does, as it adds the size of the set just finished;
       standing in the loop header, the step also runs after a continue. */
    for (k = 0; k < sets->count; at += sets->sizes[k], ++k) {
        const cmath_PDFMultivariateNormal *d = &densities[k];
        const int32_t s = sets->sizes[k];
        const uint32_t *set = sets->indices + at;
        if (s < 2 || d->sampleCount == 0 || d->covariance.rows != s || d->covariance.cols != s ||
            d->mean.rows != s)
            continue;
        for (b = 1; b < s; ++b)
            for (a = 0; a < b; ++a) {
                const double saa = d->covariance.rowPointers[a][a];
                const double sbb = d->covariance.rowPointers[b][b];
                const double sab = d->covariance.rowPointers[a][b];
                const double ma = d->mean.rowPointers[a][0], mb = d->mean.rowPointers[b][0];
                double slope, offset;
                /* The squared correlation is compared without a division or a root. The negated
                   form also passes over NaN, and the positive variances keep the division by saa
                   valid. */
                if (!(saa > 0.0 && sbb > 0.0 && sab * sab >= saa * sbb * (1.0 - 1e-12)))
                    continue;
                /* The line b = slope * a + offset through the means. With saa 4, sbb 16, sab 8 and
                   means 5 and 13, the slope is 2 and the offset 3, reported as 2 times feature a
                   plus 3. */
                slope = sab / saa;
                offset = mb - slope * ma;
                /* Tested before the pure multiple, which a copy would also satisfy with a slope of
                   1. The offset is judged against the means, as their subtraction leaves rounding
                   residue. */
                if (fabs(slope - 1.0) <= 1e-12 && fabs(offset) <= 1e-9 * fmax(fabs(mb), fabs(ma)))
                    snprintf(message, size,
                             "class '%s': feature %lu is a copy of feature %lu within the class, "
                             "so its covariance is singular; %s, or leave one of them out with "
                             "--sets",
                             name, (unsigned long)set[b], (unsigned long)set[a], HELP_PRIOR);
                else if (fabs(offset) <= 1e-9 * fmax(fabs(mb), fabs(slope * ma)))
                    snprintf(message, size,
                             "class '%s': feature %lu is exactly %g times feature %lu within the "
                             "class, so its covariance is singular; %s, or leave one of them out "
                             "with --sets",
                             name, (unsigned long)set[b], slope, (unsigned long)set[a], HELP_PRIOR);
                else
                    snprintf(message, size,
                             "class '%s': feature %lu is exactly %g times feature %lu %s %g within "
                             "the class, so its covariance is singular; %s, or leave one of them "
                             "out with --sets",
                             name, (unsigned long)set[b], slope, (unsigned long)set[a],
                             offset < 0.0 ? "minus" : "plus", fabs(offset), HELP_PRIOR);
                return 1;
            }
    }
    return 0;
}

/* Leaves a message whenever size is above 0; stats, sets and model must describe the same class c. */
void mpi_diagnoseDegenerate(const cli_classStatistics *stats, int32_t c, const char *name,
                            const cli_featureSets *sets, int32_t prior,
                            const cmath_categoryModelBayesian *model, char *message, size_t size)
{
    const int64_t n = stats->count[c];
    if (size == 0)
        return;
    message[0] = '\0';
    if (n > 0) {
        /* Sample count comes first because small classes imitate the later causes: one sample
           makes all features constant, and two samples make two varying features perfectly
           correlated. These tests apply only without a prior. */
        if (prior == 0 && (tooFewSamples(name, n, sets, message, size) ||
                           constantFeatures(stats, c, name, sets, message, size)))
            return;
        /* Tested with a prior too, unlike its neighbours. */
        if (roundingNoise(stats, c, name, sets, message, size))
            return;
        if (prior == 0 && dependentPair(model, name, sets, message, size))
            return;
    }
    /* Reached when no specific cause was found, for example when one feature is the sum of two
       others and no pair alone has correlation 1. */
    if (prior == 0)
        snprintf(message, size,
                 "class '%s': some features are linearly dependent within the class, so its "
                 "covariance is singular; %s, --naive or --sets",
                 name, HELP_PRIOR);
    else
        snprintf(message, size,
                 "class '%s': a covariance is singular even with %ld pseudo-samples; look for a "
                 "feature of extreme magnitude, or leave features out with --sets",
                 name, (long)prior);
}

/* Leaves the message empty when the class has no samples or no magnitude could be compared. */
void mpi_diagnoseRange(const cli_classStatistics *stats, int32_t c, const char *name,
                       const cli_featureSets *sets, char *message, size_t size)
{
    const size_t at = (size_t)c * (size_t)stats->features;
    const int32_t total = listed(sets);
    /* Starting below zero lets a class of all zeros still select a feature, while an empty list or
       only NaN extremes keep -1 and write nothing. */
    double largest = -1.0;
    uint32_t feature = 0;
    int32_t k;
    if (size == 0)
        return;
    message[0] = '\0';
    if (stats->count[c] == 0)
        return;
    for (k = 0; k < total; ++k) {
        const uint32_t f = sets->indices[k];
        /* The larger magnitude of the two extremes bounds the feature: a minimum of -5e200 and a
           maximum of 3 give 5e200. On a tie the feature listed first stays. */
        const double x = fmax(fabs(stats->minimum[at + f]), fabs(stats->maximum[at + f]));
        if (x > largest) {
            largest = x;
            feature = f;
        }
    }
    if (largest >= 0.0)
        snprintf(message, size,
                 "class '%s': feature %lu reaches %g; rescale it, so that its values and their "
                 "squares stay within double precision (about 1e154 and 1e308)",
                 name, (unsigned long)feature, largest);
}
