/*
 * report.c - printing the tables.
 */
#include "report.h"

#include <stdlib.h>
#include <string.h>

/* Formats the result tables as plain text on a given stream. Columns holding class names share a
   width taken from the longest name, and percentages go through one helper. Matrices of classes
   are flat arrays in row-major order, and class indices are used unchecked, so callers must pass
   indices from 0 to classes - 1. */
#define SHOWN_CLASSES 10
#define SHOWN_WRONG 2
#define RANKED 3

double cli_percent(long part, long whole)
{
    /* An empty fold gives 0 rather than a division by zero. */
    return whole > 0 ? 100.0 * (double)part / (double)whole : 0.0;
}

static int nameWidth(char *const *classNames, int32_t classes)
{
    /* The minimum of 10 is the length of the heading "true class", which therefore fits above
       short names. */
    int width = 10;
    int32_t c;
    for (c = 0; c < classes; ++c)
        if ((int)strlen(classNames[c]) > width)
            width = (int)strlen(classNames[c]);
    return width;
}

void cli_printClassCounts(FILE *out, char *const *classNames, const int64_t *counts,
                          int32_t classes)
{
    int32_t c;
    for (c = 0; c < classes && c < SHOWN_CLASSES; ++c)
        fprintf(out, "%s%s %lld", c ? ", " : "", classNames[c], (long long)counts[c]);
    /* The number is that of all classes: 12 classes print ten names and then "... (12 classes)". */
    if (classes > SHOWN_CLASSES)
        fprintf(out, ", ... (%ld classes)", (long)classes);
}

void cli_printFoldTable(FILE *out, const long *total, const long *correct, int32_t folds)
{
    long all = 0, right = 0;
    int32_t f;
    fprintf(out, "\nfold  samples  correct  accuracy\n");
    for (f = 0; f < folds; ++f) {
        fprintf(out, "%4ld  %7ld  %7ld  %7.1f%%\n", (long)f + 1, total[f], correct[f],
                cli_percent(correct[f], total[f]));
        /* The last line pools the samples instead of averaging the folds: 9 of 10 and 10 of 30
           give 19 of 40, 47.5%, not the 61.7% that the mean of both rates would be. */
        all += total[f];
        right += correct[f];
    }
    fprintf(out, " all  %7ld  %7ld  %7.1f%%\n", all, right, cli_percent(right, all));
}

int cli_printConfusion(FILE *out, char *const *classNames, int32_t classes, const int32_t *truth,
                       const int32_t *predicted, int32_t rows)
{
    const int width = nameWidth(classNames, classes);
    long *confusion = (long *)calloc((size_t)classes * (size_t)classes, sizeof *confusion);
    int32_t c, k, i;
    /* Leaves before anything is printed, so no half table appears. */
    if (!confusion)
        return 1;
    /* The true class picks the row: with 3 classes, truth 2 and prediction 1 count in element 7. */
    for (i = 0; i < rows; ++i)
        ++confusion[(size_t)truth[i] * (size_t)classes + (size_t)predicted[i]];
    fprintf(out, "\nconfusion matrix (rows: true class, columns: predicted)\n%*s", width, "");
    for (c = 0; c < classes; ++c)
        fprintf(out, "  %*s", width, classNames[c]);
    fprintf(out, "\n");
    for (c = 0; c < classes; ++c) {
        fprintf(out, "%-*s", width, classNames[c]);
        for (k = 0; k < classes; ++k)
            fprintf(out, "  %*ld", width, confusion[(size_t)c * (size_t)classes + (size_t)k]);
        fprintf(out, "\n");
    }
    free(confusion);
    return 0;
}

static void printProbability(FILE *out, double p, int pad)
{
    /* Four decimals would show a small probability as zero, so 0.0004 prints as 4.0e-04; an exact
       zero still prints as 0.0000. */
    if (p >= 1e-3 || p == 0.0)
        fprintf(out, " %-*.4f", pad, p);
    else
        fprintf(out, " %-*.1e", pad, p);
}

void cli_printRankings(FILE *out, char *const *classNames, int32_t classes, const int32_t *truth,
                       const int32_t *predicted, const double *probabilities, int32_t rows)
{
    const int width = nameWidth(classNames, classes);
    /* With two classes only two ranks exist, and top is filled only that far. */
    const int32_t shown = classes < RANKED ? classes : RANKED;
    int shownWrong = 0;
    int32_t i, k, r;
    fprintf(out, "\nranked probabilities of a few test samples (line of the file)\n");
    fprintf(out, "line  %-*s  ranking\n", width, "true class");
    for (i = 0; i < rows; ++i) {
        const double *p = probabilities + (size_t)i * (size_t)classes;
        const int wrong = predicted[i] != truth[i];
        int32_t top[RANKED];
        int first = 1;
        /* Looks back over the earlier rows; the row is the first of its class if none of them
           shares its true class. */
        for (k = 0; k < i && first; ++k)
            first = truth[k] != truth[i];
        if (!(first || (wrong && shownWrong < SHOWN_WRONG)))
            continue;
        /* A wrong first sample counts towards the limit as well, so two of them leave no room for
           further wrong rows, though the first rows of other classes still print. */
        shownWrong += wrong;
        /* The most probable classes, the first of equal ones first. */
        for (r = 0; r < shown; ++r) {
            int32_t best = -1, c;
            for (c = 0; c < classes; ++c) {
                int taken = 0;
                for (k = 0; k < r; ++k)
                    taken |= top[k] == c;
                /* The strict comparison keeps the lower index among equals: probabilities 0.2,
                   0.4, 0.4 rank as classes 1, 2, 0. */
                if (!taken && (best < 0 || p[c] > p[best]))
                    best = c;
            }
            top[r] = best;
        }
        fprintf(out, "%4ld  %-*s ", (long)i + 2, width, classNames[truth[i]]);
        for (r = 0; r < shown; ++r) {
            const int last = r + 1 == shown;
            fprintf(out, " %-*s", width, classNames[top[r]]);
            /* The last probability is padded only when "(wrong)" follows it. */
            printProbability(out, p[top[r]], last && !wrong ? 0 : 9);
        }
        fprintf(out, "%s\n", wrong ? "(wrong)" : "");
    }
}

void cli_printMissingTable(FILE *out, const double *rates, const int32_t *invalid,
                           const long *correct, int count, long samples)
{
    int r;
    fprintf(out, "\naccuracy with features marked invalid at random (marginalised)\n");
    fprintf(out, "missing rate  invalid per pattern  accuracy\n");
    /* Every rate is measured on the same number of samples, so one total serves all lines. */
    for (r = 0; r < count; ++r)
        fprintf(out, "%12.2f  %19ld  %7.1f%%\n", rates[r], (long)invalid[r],
                cli_percent(correct[r], samples));
}
