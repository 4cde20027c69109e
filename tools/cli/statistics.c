/*
 * statistics.c - per-class feature statistics and their pooled moments.
 */
#include "statistics.h"

#include <stdlib.h>
#include <string.h>

/* Accumulates count, mean, sum of squared deviations and extremes per class and feature, row by
   row or by merging two accumulations, and turns them into pooled moments or constant-feature
   flags. The arrays are row-major, so class c and feature f meet at c * F + f. While a class's
   count is 0 its other cells are zeros from construction, not data, so the count decides whether
   its extremes may be read. */
void cli_classStatistics_destruct(cli_classStatistics *stats)
{
    free(stats->count);
    free(stats->mean);
    free(stats->squares);
    free(stats->minimum);
    free(stats->maximum);
    memset(stats, 0, sizeof *stats);
}

int cli_classStatistics_construct(cli_classStatistics *stats, int32_t classes, int32_t features)
{
    const size_t cells = (size_t)classes * (size_t)features;
    memset(stats, 0, sizeof *stats);
    stats->classes = classes;
    stats->features = features;
    stats->count = (int64_t *)calloc((size_t)classes, sizeof *stats->count);
    stats->mean = (double *)calloc(cells, sizeof *stats->mean);
    stats->squares = (double *)calloc(cells, sizeof *stats->squares);
    stats->minimum = (double *)calloc(cells, sizeof *stats->minimum);
    stats->maximum = (double *)calloc(cells, sizeof *stats->maximum);
    /* One test covers all five allocations; free accepts NULL, so destruct releases whichever of
       them succeeded. */
    if (!stats->count || !stats->mean || !stats->squares || !stats->minimum || !stats->maximum) {
        cli_classStatistics_destruct(stats);
        return 1;
    }
    return 0;
}

/* Labels index the class arrays directly, so they must lie in 0 to classes - 1. For the values 2,
   4, 9 of one class, the mean runs 2, 3, 5 and squares runs 0, 2, 26. */
void cli_classStatistics_add(cli_classStatistics *stats, const dataset *data, const uint8_t *mask)
{
    const size_t F = (size_t)stats->features;
    int32_t i;
    size_t f;
    for (i = 0; i < data->rows; ++i) {
        const size_t c = (size_t)data->labels[i];
        const double *x = data->values + (size_t)i * F;
        double *mean = stats->mean + c * F, *squares = stats->squares + c * F;
        double *minimum = stats->minimum + c * F, *maximum = stats->maximum + c * F;
        int64_t n;
        if (mask && !mask[i])
            continue;
        n = ++stats->count[c];
        for (f = 0; f < F; ++f) {
            const double delta = x[f] - mean[f];
            mean[f] += delta / (double)n;
            /* One factor uses the mean before its update, the other the mean after it: for the 9
               above, 6 * 4 = 24. */
            squares[f] += delta * (x[f] - mean[f]);
            /* The first sample must replace the initial zeros outright, or all-positive data would
               keep a minimum of 0. */
            if (n == 1 || x[f] < minimum[f])
                minimum[f] = x[f];
            if (n == 1 || x[f] > maximum[f])
                maximum[f] = x[f];
        }
    }
}

/* Merging {9} into {2, 4} (mean 3, squares 2) has delta 6, so the mean becomes 3 + 6 * 1/3 = 5 and
   squares 2 + 36 * 2/3 = 26, as adding the values singly gives. */
void cli_classStatistics_merge(cli_classStatistics *stats, const cli_classStatistics *other)
{
    const size_t F = (size_t)stats->features;
    int32_t c;
    size_t f;
    for (c = 0; c < stats->classes; ++c) {
        const int64_t a = stats->count[c], b = other->count[c];
        const size_t at = (size_t)c * F;
        if (b == 0)
            continue;
        /* An empty class's extremes are placeholders, so they are overwritten instead of compared. */
        if (a == 0) {
            stats->count[c] = b;
            memcpy(stats->mean + at, other->mean + at, F * sizeof *stats->mean);
            memcpy(stats->squares + at, other->squares + at, F * sizeof *stats->squares);
            memcpy(stats->minimum + at, other->minimum + at, F * sizeof *stats->minimum);
            memcpy(stats->maximum + at, other->maximum + at, F * sizeof *stats->maximum);
            continue;
        }
        for (f = at; f < at + F; ++f) {
            const double delta = other->mean[f] - stats->mean[f];
            const double n = (double)(a + b);
            stats->mean[f] += delta * ((double)b / n);
            stats->squares[f] += other->squares[f] + delta * delta * ((double)a * (double)b / n);
            if (other->minimum[f] < stats->minimum[f])
                stats->minimum[f] = other->minimum[f];
            if (other->maximum[f] > stats->maximum[f])
                stats->maximum[f] = other->maximum[f];
        }
        stats->count[c] = a + b;
    }
}

/* With {2, 4} in one class and {9} in another, m = 5, within = 2 and between = 2 * 4 + 1 * 16 =
   24: the overall variance is 26/3, the within-class one 2/3. */
int cli_classStatistics_pooled(const cli_classStatistics *stats, cli_pooling pooling, double *mean,
                               double *variance)
{
    const size_t F = (size_t)stats->features;
    double total = 0.0;
    int32_t c;
    size_t f;
    for (c = 0; c < stats->classes; ++c)
        total += (double)stats->count[c];
    if (total == 0.0)
        return 1;
    for (f = 0; f < F; ++f) {
        double m = 0.0, within = 0.0, between = 0.0;
        for (c = 0; c < stats->classes; ++c)
            m += (double)stats->count[c] / total * stats->mean[(size_t)c * F + f];
        for (c = 0; c < stats->classes; ++c) {
            const double d = stats->mean[(size_t)c * F + f] - m;
            within += stats->squares[(size_t)c * F + f];
            between += (double)stats->count[c] * d * d;
        }
        mean[f] = m;
        variance[f] = (pooling == CLI_POOLED_OVERALL ? within + between : within) / total;
    }
    return 0;
}

int32_t cli_classStatistics_constant(const cli_classStatistics *stats, uint8_t *constant)
{
    const size_t F = (size_t)stats->features;
    int32_t c, count = 0;
    size_t f;
    for (f = 0; f < F; ++f) {
        int seen = 0, same = 1;
        double value = 0.0;
        for (c = 0; c < stats->classes && same; ++c) {
            const size_t at = (size_t)c * F + f;
            /* Skipped because the zeros of an empty class would look like a differing value. */
            if (stats->count[c] == 0)
                continue;
            if (!seen)
                value = stats->minimum[at];
            seen = 1;
            same = stats->minimum[at] == value && stats->maximum[at] == value;
        }
        constant[f] = (uint8_t)(seen && same);
        count += constant[f];
    }
    return count;
}
