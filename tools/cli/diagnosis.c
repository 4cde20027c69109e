/*
 * diagnosis.c - telling from a class's training data why its covariance is
 * singular or its statistics out of range. The sentences are written from
 * the facts of a class (cli_classFacts); its rows give them here, merged
 * statistics elsewhere.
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

/* Offered only in sentences written when prior is 0; with a prior already in use this advice would
   be pointless. */
#define HELP_PRIOR "use --prior K (pseudo-samples for every class)"

/* ---- The sentences, from the facts ---------------------------------------- */

static int32_t listed(const cli_featureSets *sets)
{
    /* The sets lie back to back in sets->indices, so the sum of their sizes is the length of that
       array: sizes 3 and 2 give 5 entries. A feature that belongs to two sets is counted twice. */
    int32_t k, total = 0;
    for (k = 0; k < sets->count; ++k)
        total += sets->sizes[k];
    return total;
}

/* Writes the sentence on a set with too few samples; returns 1 if it wrote. */
static int tooFewSamples(const cli_classFacts *facts, char *message, size_t size)
{
    const cli_featureSets *sets = facts->sets;
    const int64_t n = facts->samples;
    int32_t k;
    /* A covariance of s features from n samples has rank n - 1 at most, because the mean uses up
       one sample. Five samples for five features give at most rank 4, so n must be greater than s,
       not just equal. The first set that falls short is the one reported, numbered from 1. */
    for (k = 0; k < sets->count; ++k) {
        const long s = (long)sets->sizes[k];
        if (n > sets->sizes[k])
            continue;
        /* The caller passes at least one sample, so a set of one feature gets here only with
           exactly one; hence the fixed wording. */
        if (s == 1)
            snprintf(message, size, "class '%s' has 1 sample: a variance needs at least 2; %s",
                     facts->name, HELP_PRIOR);
        else if (sets->count == 1)
            snprintf(message, size,
                     "class '%s' has %ld sample%s for %ld features: a joint covariance needs more "
                     "samples than features; use --prior, --naive or --sets",
                     facts->name, (long)n, n == 1 ? "" : "s", s);
        else
            snprintf(message, size,
                     "class '%s' has %ld sample%s for the %ld features of feature set %ld: a joint "
                     "covariance needs more samples than features; use --prior, --naive or "
                     "smaller --sets",
                     facts->name, (long)n, n == 1 ? "" : "s", s, (long)k + 1);
        return 1;
    }
    return 0;
}

/* Collects every listed feature whose smallest and largest value in the class are equal. Returns 1
   if it wrote a sentence. Without memory for the list it returns 0, as if none were constant, and
   the diagnosis goes on to the next cause. */
static int constantFeatures(const cli_classFacts *facts, char *message, size_t size)
{
    const cli_featureSets *sets = facts->sets;
    const int32_t total = listed(sets);
    /* Asks for at least one element, since malloc(0) may return NULL and would look like a lack of
       memory. */
    int32_t *constant = (int32_t *)malloc((size_t)(total > 0 ? total : 1) * sizeof *constant);
    int32_t found = 0, k, j;
    double first = 0.0;
    char list[96];
    if (!constant)
        return 0;
    for (k = 0; k < total; ++k) {
        const uint32_t f = sets->indices[k];
        double low, high;
        int fresh;
        facts->range(facts->context, f, &low, &high);
        fresh = low == high;
        /* A feature listed in several sets is named once: with indices 4, 2, 4 and feature 4
           constant, the second 4 is already in the list and is skipped. */
        for (j = 0; j < found && fresh; ++j)
            fresh = constant[j] != (int32_t)f;
        if (fresh) {
            /* Only the value of the first constant feature is kept, as the sentence quotes that
               one alone. */
            if (found == 0)
                first = low;
            constant[found++] = (int32_t)f;
        }
    }
    if (found == 1)
        snprintf(message, size,
                 "class '%s': feature %ld is constant (%g) within the class, so its covariance is "
                 "singular; %s, or leave the feature out with --sets",
                 facts->name, (long)constant[0], first, HELP_PRIOR);
    else if (found > 1) {
        cli_formatFeatureList(list, sizeof list, constant, found);
        snprintf(message, size,
                 "class '%s': features %s are constant within the class (feature %ld at %g), so "
                 "its covariance is singular; %s, or leave the features out with --sets",
                 facts->name, list, (long)constant[0], first, HELP_PRIOR);
    }
    free(constant);
    return found > 0;
}

/* A feature that varies only by a few units in the last place of its
 * magnitude: mthb takes such a variance for rounding noise, i.e. zero. */
static int roundingNoise(const cli_classFacts *facts, char *message, size_t size)
{
    const int32_t total = listed(facts->sets);
    int32_t k;
    for (k = 0; k < total; ++k) {
        const uint32_t f = facts->sets->indices[k];
        double low, high;
        facts->range(facts->context, f, &low, &high);
        /* The limit grows with the magnitude: 64 * DBL_EPSILON is about 1.4e-14, so near 1e9 a
           spread up to about 1.4e-5 counts as noise. Values 1e9 and 1e9 + 1e-6 are reported, 1e9
           and 1e9 + 1e-3 are not. The test high > low leaves out constant features, which are
           another cause. */
        if (high > low && high - low <= 64.0 * DBL_EPSILON * fmax(fabs(low), fabs(high))) {
            snprintf(message, size,
                     "class '%s': feature %lu varies only in its last digits within the class "
                     "(from %.17g to %.17g), which is rounding noise, not a spread; subtract an "
                     "offset from the feature, or leave it out with --sets",
                     facts->name, (unsigned long)f, low, high);
            return 1;
        }
    }
    return 0;
}

/* Two features of set k (s features at set) whose values lie on a line: a
 * copy, a multiple or a shifted multiple of each other. */
static int dependentPairOfSet(const cli_classFacts *facts, int32_t k, const uint32_t *set,
                              int32_t s, char *message, size_t size)
{
    /* a and b are positions within the set, with a < b so that each pair is tried once. The search
       stops at the first pair found. */
    int32_t a, b;
    for (b = 1; b < s; ++b)
        for (a = 0; a < b; ++a) {
            cli_pairMoments m;
            double slope, offset;
            /* A 0 means the moments of the pair are not to be had, which ends the search of this
               set without a finding. */
            if (!facts->pair(facts->context, k, a, b, &m))
                return 0;
            /* The square of cross never exceeds squaresA * squaresB, apart from rounding, and
               reaches it only when the points lie on a line; the factor 1 - 1e-12 allows for
               rounding. For a = 1, 2, 3 and b = 2, 4, 6 the sums are 2, 8 and 4, and 16 meets 16.
               The tests above zero keep out constant features, and the negated form also skips a
               pair whose sums are NaN. */
            if (!(m.squaresA > 0.0 && m.squaresB > 0.0 &&
                  m.cross * m.cross >= m.squaresA * m.squaresB * (1.0 - 1e-12)))
                continue;
            slope = m.cross / m.squaresA;
            /* In the same example the slope is 4 / 2 = 2 and the offset 4 - 2 * 2 = 0, so b is 2
               times a. With b = 3, 5, 7 the slope stays 2 and the offset is 5 - 4 = 1. */
            offset = m.meanB - slope * m.meanA;
            /* Asked first, because a copy also has slope 1 and offset 0 and would otherwise be
               described as a multiple. */
            if (m.copy)
                snprintf(message, size,
                         "class '%s': feature %lu is a copy of feature %lu within the class, so "
                         "its covariance is singular; %s, or leave one of them out with --sets",
                         facts->name, (unsigned long)set[b], (unsigned long)set[a], HELP_PRIOR);
            else if (fabs(offset) <= 1e-9 * fmax(fabs(m.meanB), fabs(slope * m.meanA)))
                snprintf(message, size,
                         "class '%s': feature %lu is exactly %g times feature %lu within the "
                         "class, so its covariance is singular; %s, or leave one of them out "
                         "with --sets",
                         facts->name, (unsigned long)set[b], slope, (unsigned long)set[a],
                         HELP_PRIOR);
            else
                snprintf(message, size,
                         "class '%s': feature %lu is exactly %g times feature %lu %s %g within "
                         "the class, so its covariance is singular; %s, or leave one of them "
                         "out with --sets",
                         facts->name, (unsigned long)set[b], slope, (unsigned long)set[a],
                         offset < 0.0 ? "minus" : "plus", fabs(offset), HELP_PRIOR);
            return 1;
        }
    return 0;
}

/* Looks for a dependent pair set by set, as only features of the same set share a covariance. */
static int dependentPair(const cli_classFacts *facts, char *message, size_t size)
{
    const cli_featureSets *sets = facts->sets;
    int32_t k, at = 0;
    /* at is the start of set k in the shared index array. The step adds the size of the set just
       visited before k moves on, so the order of the two matters. */
    for (k = 0; k < sets->count; at += sets->sizes[k], ++k) {
        const int32_t s = sets->sizes[k];
        /* A set of s features has about s * s / 2 pairs, each costing pairCost. With a cost of
           10000, 100 features come to 5e7 and are searched, while 300 come to 4.5e8 and are passed
           over. Only the set that is too large is skipped; the others still get their turn. */
        if (s >= 2 && 0.5 * (double)s * (double)s * facts->pairCost <= PAIR_BUDGET &&
            dependentPairOfSet(facts, k, sets->indices + at, s, message, size))
            return 1;
    }
    return 0;
}

/* Tries the causes in turn and keeps the first sentence written. Too few samples comes first
   because it makes the covariance singular whatever the values are. A prior rules out three of the
   causes as explanations, so only rounding noise is tried then. If nothing specific is found, or
   the class has no known samples, a general sentence follows, so message is not left empty unless
   size is 0. */
void cli_diagnoseDegenerateFacts(const cli_classFacts *facts, int32_t prior, char *message,
                                 size_t size)
{
    if (size == 0)
        return;
    message[0] = '\0';
    if (facts->samples > 0) {
        if (prior == 0 && (tooFewSamples(facts, message, size) ||
                           constantFeatures(facts, message, size)))
            return;
        if (roundingNoise(facts, message, size))
            return;
        if (prior == 0 && dependentPair(facts, message, size))
            return;
    }
    if (prior == 0)
        snprintf(message, size,
                 "class '%s': some features are linearly dependent within the class, so its "
                 "covariance is singular; %s, --naive or --sets",
                 facts->name, HELP_PRIOR);
    else
        snprintf(message, size,
                 "class '%s': a covariance is singular even with %ld pseudo-samples; look for a "
                 "feature of extreme magnitude, or leave features out with --sets",
                 facts->name, (long)prior);
}

/* Names the feature with the largest absolute value in the class. The message stays empty when the
   class has no known samples or no range compares as a number, so callers must allow for that. */
void cli_diagnoseRangeFacts(const cli_classFacts *facts, char *message, size_t size)
{
    const int32_t total = listed(facts->sets);
    /* Starts below zero so that even a feature of magnitude 0 is taken; a value still negative
       after the loop means none was. On a tie the first feature listed wins. */
    double largest = -1.0;
    uint32_t feature = 0;
    int32_t k;
    if (size == 0)
        return;
    message[0] = '\0';
    if (facts->samples == 0)
        return;
    for (k = 0; k < total; ++k) {
        const uint32_t f = facts->sets->indices[k];
        double low, high, x;
        facts->range(facts->context, f, &low, &high);
        x = fmax(fabs(low), fabs(high));
        if (x > largest) {
            largest = x;
            feature = f;
        }
    }
    if (largest >= 0.0)
        snprintf(message, size,
                 "class '%s': feature %lu reaches %g; rescale it, so that its values and their "
                 "squares stay within double precision (about 1e154 and 1e308)",
                 facts->name, (unsigned long)feature, largest);
}

/* ---- The facts, from the rows ------------------------------------------------ */

typedef struct classRows {
    /* data and sets are borrowed; only the array rows belongs to this structure, and whoever
       called rowFacts frees it. */
    const dataset *data;
    const cli_featureSets *sets;
    int32_t *rows; /* the class's rows, n of them */
    int32_t n;
} classRows;

static double value(const dataset *data, int32_t row, uint32_t feature)
{
    /* The values are stored row by row, so the step from one sample to the next is the number of
       features. */
    return data->values[(size_t)row * (size_t)data->features + feature];
}

/* Smallest and largest value of feature f over the class. It reads the first row unasked, so the
   class needs at least one; the diagnosing functions check samples before calling it. */
static void rowsRange(const void *context, uint32_t f, double *low, double *high)
{
    const classRows *c = (const classRows *)context;
    int32_t r;
    *low = *high = value(c->data, c->rows[0], f);
    for (r = 1; r < c->n; ++r) {
        const double x = value(c->data, c->rows[r], f);
        *low = x < *low ? x : *low;
        *high = x > *high ? x : *high;
    }
}

/* Fills the moments of features a and b of set k, both given as positions in the set. Needs at
   least one row, because the means divide by n. */
static int rowsPair(const void *context, int32_t k, int32_t a, int32_t b, cli_pairMoments *m)
{
    const classRows *c = (const classRows *)context;
    const uint32_t *set = c->sets->indices;
    uint32_t fa, fb;
    int32_t j, r;
    /* Skips the sets before k: with sizes 3 and 2, position 0 of set 1 is entry 3 of the index
       array. */
    for (j = 0; j < k; ++j)
        set += c->sets->sizes[j];
    fa = set[a];
    fb = set[b];
    memset(m, 0, sizeof *m);
    /* Holds until the first row in which the two values differ. */
    m->copy = 1;
    for (r = 0; r < c->n; ++r) {
        m->meanA += value(c->data, c->rows[r], fa);
        m->meanB += value(c->data, c->rows[r], fb);
    }
    m->meanA /= c->n;
    m->meanB /= c->n;
    /* A second pass, because the deviations need the finished means. Summing raw squares and
       subtracting afterwards would lose digits when the values are large and their spread is
       small. */
    for (r = 0; r < c->n; ++r) {
        const double x = value(c->data, c->rows[r], fa), y = value(c->data, c->rows[r], fb);
        m->squaresA += (x - m->meanA) * (x - m->meanA);
        m->squaresB += (y - m->meanB) * (y - m->meanB);
        m->cross += (x - m->meanA) * (y - m->meanB);
        m->copy = m->copy && x == y;
    }
    return 1;
}

/* The facts of class c from the rows the mask selects; with no memory for
 * the list of rows, nothing is known of them (samples 0). */
static void rowFacts(const dataset *data, const uint8_t *mask, int32_t c,
                     const cli_featureSets *sets, classRows *rows, cli_classFacts *facts)
{
    int32_t i;
    rows->data = data;
    rows->sets = sets;
    rows->n = 0;
    rows->rows = (int32_t *)malloc((size_t)(data->rows > 0 ? data->rows : 1) * sizeof *rows->rows);
    /* Without a mask every row of the class counts. If the allocation failed the loop does not run
       and n stays 0. */
    for (i = 0; rows->rows && i < data->rows; ++i)
        if ((!mask || mask[i]) && data->labels[i] == c)
            rows->rows[rows->n++] = i;
    facts->name = data->classNames[c];
    facts->samples = rows->n;
    facts->sets = sets;
    /* facts points into rows, so rows must outlive every use of facts. */
    facts->context = rows;
    facts->range = rowsRange;
    facts->pair = rowsPair;
    /* The work for one pair grows with the rows read, and this weighs it against PAIR_BUDGET. */
    facts->pairCost = rows->n;
}

/* Diagnoses from the rows themselves. The facts refer to local variables, so they are used up
   before the list of rows is freed; free also accepts the NULL left by a failed allocation. */
void cli_diagnoseDegenerate(const dataset *data, const uint8_t *mask, int32_t c,
                            const cli_featureSets *sets, int32_t prior, char *message, size_t size)
{
    classRows rows;
    cli_classFacts facts;
    rowFacts(data, mask, c, sets, &rows, &facts);
    cli_diagnoseDegenerateFacts(&facts, prior, message, size);
    free(rows.rows);
}

/* Takes no prior, unlike its counterpart above, since the search for the largest value does not
   depend on one. */
void cli_diagnoseRange(const dataset *data, const uint8_t *mask, int32_t c,
                       const cli_featureSets *sets, char *message, size_t size)
{
    classRows rows;
    cli_classFacts facts;
    rowFacts(data, mask, c, sets, &rows, &facts);
    cli_diagnoseRangeFacts(&facts, message, size);
    free(rows.rows);
}
