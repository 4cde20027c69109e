/*
 * diagnosis.c - telling from a class's training rows why its covariance is
 * singular or its statistics out of range.
 */
#include "diagnosis.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Pairs of features times samples that the search for linearly dependent
 * pairs examines at most; a larger set is reported without naming a pair. */
#define PAIR_BUDGET 200000000.0

#define HELP_PRIOR "use --prior K (pseudo-samples for every class)"

/* The rows of class c that the mask selects; NULL when memory runs out. */
static int32_t *classRows(const dataset *data, const uint8_t *mask, int32_t c, int32_t *n)
{
    /* Sized for all rows because the class's count is known only after the scan; at least one
       element, since malloc(0) may return NULL and would look like exhausted memory. */
    int32_t *rows = (int32_t *)malloc((size_t)(data->rows > 0 ? data->rows : 1) * sizeof *rows);
    int32_t i;
    *n = 0;
    if (!rows)
        return NULL;
    for (i = 0; i < data->rows; ++i)
        if ((!mask || mask[i]) && data->labels[i] == c)
            rows[(*n)++] = i;
    return rows;
}

/* Values are stored row by row: with 4 features, row 2 and feature 1 give index 2 * 4 + 1 = 9.
   Widening to size_t before the multiplication keeps the product from overflowing int32_t. */
static double value(const dataset *data, int32_t row, uint32_t feature)
{
    return data->values[(size_t)row * (size_t)data->features + feature];
}

/* Writes the sentence on a set with too few samples; returns 1 if it wrote. */
static int tooFewSamples(const char *name, int32_t n, const cli_featureSets *sets, char *message,
                         size_t size)
{
    int32_t k;
    for (k = 0; k < sets->count; ++k) {
        const long s = (long)sets->sizes[k];
        /* A covariance estimated from n samples has rank n - 1 at most, so a set of 4 features
           needs 5 samples or more. The first set that falls short is reported and the later ones
           are not looked at. */
        if (n > sets->sizes[k])
            continue;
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

/* Names every feature that has one and the same value in all rows of the class. Returns 1 if it
   wrote, 0 if it found none or memory ran out, and the caller then goes on to its next check.
   Needs n of at least 1, as rows[0] supplies the reference value. */
static int constantFeatures(const dataset *data, const int32_t *rows, int32_t n, const char *name,
                            const cli_featureSets *sets, char *message, size_t size)
{
    int32_t total = 0, found = 0, k, r;
    int32_t *constant;
    char list[96];
    for (k = 0; k < sets->count; ++k)
        total += sets->sizes[k];
    constant = (int32_t *)malloc((size_t)(total > 0 ? total : 1) * sizeof *constant);
    if (!constant)
        return 0;
    /* indices holds the sets one after another, so one loop over the summed sizes visits them all:
       sets {0, 1} and {1, 2} are read as 0, 1, 1, 2. */
    for (k = 0; k < total; ++k) {
        const uint32_t f = sets->indices[k];
        const double first = value(data, rows[0], f);
        int same = 1, j;
        for (r = 1; r < n && same; ++r)
            same = value(data, rows[r], f) == first;
        /* A feature shared by several sets is listed once: if it is already in constant, same
           turns 0 and it is not added again. */
        for (j = 0; j < found && same; ++j)
            same = constant[j] != (int32_t)f;
        if (same)
            constant[found++] = (int32_t)f;
    }
    if (found == 1)
        snprintf(message, size,
                 "class '%s': feature %ld is constant (%g) within the class, so its covariance is "
                 "singular; %s, or leave the feature out with --sets",
                 name, (long)constant[0], value(data, rows[0], (uint32_t)constant[0]), HELP_PRIOR);
    else if (found > 1) {
        cli_formatFeatureList(list, sizeof list, constant, found);
        snprintf(message, size,
                 "class '%s': features %s are constant within the class (feature %ld at %g), so "
                 "its covariance is singular; %s, or leave the features out with --sets",
                 name, list, (long)constant[0], value(data, rows[0], (uint32_t)constant[0]),
                 HELP_PRIOR);
    }
    free(constant);
    return found > 0;
}

/* A feature that varies only by a few units in the last place of its
 * magnitude: mthb takes such a variance for rounding noise, i.e. zero. */
static int roundingNoise(const dataset *data, const int32_t *rows, int32_t n, const char *name,
                         const cli_featureSets *sets, char *message, size_t size)
{
    int32_t total = 0, k, r;
    for (k = 0; k < sets->count; ++k)
        total += sets->sizes[k];
    for (k = 0; k < total; ++k) {
        const uint32_t f = sets->indices[k];
        double low = value(data, rows[0], f), high = low;
        for (r = 1; r < n; ++r) {
            const double x = value(data, rows[r], f);
            low = x < low ? x : low;
            high = x > high ? x : high;
        }
        /* high > low leaves constant features to constantFeatures. The tolerance is relative, 64 *
           DBL_EPSILON being about 1.4e-14: around a magnitude of 1e6, a spread up to about 1.4e-8
           counts as noise. */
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

/* Two features of one set whose values lie on a line: a copy, a multiple or
 * a shifted multiple of each other. */
static int dependentPair(const dataset *data, const int32_t *rows, int32_t n, const char *name,
                         const cli_featureSets *sets, char *message, size_t size)
{
    int32_t k, a, b, r, at = 0;
    /* at is the start of set k in the joined index list; advancing it in the loop header keeps it
       right when continue skips a set. */
    for (k = 0; k < sets->count; at += sets->sizes[k], ++k) {
        const int32_t s = sets->sizes[k];
        const uint32_t *set = sets->indices + at;
        /* The work is estimated in double, out of reach of integer overflow: 1000 features and 500
           samples give 0.5 * 1000 * 1000 * 500 = 2.5e8, above the budget, so that set is skipped. */
        if (s < 2 || 0.5 * (double)s * (double)s * (double)n > PAIR_BUDGET)
            continue;
        for (b = 1; b < s; ++b)
            for (a = 0; a < b; ++a) {
                double ma = 0.0, mb = 0.0, saa = 0.0, sbb = 0.0, sab = 0.0, slope, offset;
                int copy = 1;
                for (r = 0; r < n; ++r) {
                    ma += value(data, rows[r], set[a]);
                    mb += value(data, rows[r], set[b]);
                }
                ma /= n;
                mb /= n;
                for (r = 0; r < n; ++r) {
                    const double x = value(data, rows[r], set[a]) - ma;
                    const double y = value(data, rows[r], set[b]) - mb;
                    saa += x * x;
                    sbb += y * y;
                    sab += x * y;
                    copy = copy && value(data, rows[r], set[a]) == value(data, rows[r], set[b]);
                }
                /* By the Cauchy-Schwarz inequality sab * sab reaches saa * sbb only when the
                   points lie on a line; 1e-12 allows for rounding. Requiring positive sums
                   excludes constant features, which have no slope, and the negated form also
                   passes over NaN. */
                if (!(saa > 0.0 && sbb > 0.0 && sab * sab >= saa * sbb * (1.0 - 1e-12)))
                    continue;
                /* For a = 1, 2, 3 and b = 3, 5, 7 the means are 2 and 5, saa = 2, sbb = 8 and sab
                   = 4, so 16 is compared with just under 16 and the pair is found. slope is 4 / 2
                   = 2 and offset 5 - 2 * 2 = 1: b is reported as 2 times a plus 1. */
                slope = sab / saa;
                offset = mb - slope * ma;
                /* Tested before slope and offset, since a copy is also a multiple by 1 with no
                   offset. An offset that is tiny beside the two terms it was subtracted from is
                   taken for rounding and dropped from the sentence. */
                if (copy)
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

/* Tries the specific explanations in turn and stops at the first that writes. Too few samples
   comes first because it brings about the later findings: with a single sample every feature is
   constant, and with two samples any two varying features lie on a line. With a prior only
   roundingNoise is tried. */
void cli_diagnoseDegenerate(const dataset *data, const uint8_t *mask, int32_t c,
                            const cli_featureSets *sets, int32_t prior, char *message, size_t size)
{
    const char *name = data->classNames[c];
    int32_t n = 0;
    int32_t *rows = classRows(data, mask, c, &n);
    if (size == 0)
        return;
    message[0] = '\0';
    if (rows && n > 0) {
        if (prior == 0 && (tooFewSamples(name, n, sets, message, size) ||
                           constantFeatures(data, rows, n, name, sets, message, size)))
            goto done;
        if (roundingNoise(data, rows, n, name, sets, message, size))
            goto done;
        if (prior == 0 && dependentPair(data, rows, n, name, sets, message, size))
            goto done;
    }
    /* Reached when no check named a cause, for instance when a set exceeded PAIR_BUDGET or the
       dependence involves three features, such as one being the sum of two others. */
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
done:
    free(rows);
}

void cli_diagnoseRange(const dataset *data, const uint8_t *mask, int32_t c,
                       const cli_featureSets *sets, char *message, size_t size)
{
    const char *name = data->classNames[c];
    int32_t n = 0, k, r, total = 0;
    int32_t *rows = classRows(data, mask, c, &n);
    /* Below any magnitude, so even a feature of zeros replaces it; if it is still negative after
       the scan, nothing was found and message stays empty. */
    double largest = -1.0;
    uint32_t feature = 0;
    if (size == 0)
        return;
    message[0] = '\0';
    for (k = 0; k < sets->count; ++k)
        total += sets->sizes[k];
    for (k = 0; rows && k < total; ++k)
        for (r = 0; r < n; ++r) {
            const double x = fabs(value(data, rows[r], sets->indices[k]));
            /* Strict comparison keeps the first feature on ties and skips NaN, which compares
               false, while an infinity wins over every finite value. */
            if (x > largest) {
                largest = x;
                feature = sets->indices[k];
            }
        }
    if (largest >= 0.0)
        snprintf(message, size,
                 "class '%s': feature %lu reaches %g; rescale it, so that its values and their "
                 "squares stay within double precision (about 1e154 and 1e308)",
                 name, (unsigned long)feature, largest);
    free(rows);
}
