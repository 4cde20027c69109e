/*
 * report.c - printing the tables.
 */
#include "report.h"

#include "featureSets.h"
#include "messages.h"

#include <stdlib.h>
#include <string.h>

#define SHOWN_CLASSES 10
#define SHOWN_WRONG 2
#define RANKED 3

double cli_percent(long part, long whole)
{
    return whole > 0 ? 100.0 * (double)part / (double)whole : 0.0;
}

/* A class name as out shows it (escaped on a terminal). */
#define SHOWN(out, name, buffer) cli_nameFor(out, name, buffer, sizeof buffer)

static int nameWidth(FILE *out, const char *const *classNames, int32_t classes)
{
    char buffer[256];
    int width = 10;
    int32_t c;
    for (c = 0; c < classes; ++c) {
        const int length = (int)strlen(SHOWN(out, classNames[c], buffer));
        if (length > width)
            width = length;
    }
    return width;
}

/* "setosa 50, versicolor 50, ...": each class's count, or value when counts
 * is NULL; the first classes and the number of the others beyond. */
static void printClassValues(FILE *out, const char *const *classNames, const int64_t *counts, const double *values,
                             int32_t classes)
{
    int32_t c;
    for (c = 0; c < classes && c < SHOWN_CLASSES; ++c) {
        fputs(c ? ", " : "", out);
        cli_printName(out, classNames[c]);
        if (counts)
            fprintf(out, " %lld", (long long)counts[c]);
        else
            fprintf(out, " %.4g", values[c]);
    }
    if (classes > SHOWN_CLASSES)
        fprintf(out, ", ... (%ld classes)", (long)classes);
}

void cli_printClassCounts(FILE *out, const char *const *classNames, const int64_t *counts, int32_t classes)
{
    printClassValues(out, classNames, counts, NULL, classes);
}

void cli_printClassProbabilities(FILE *out, const char *const *classNames, const double *values,
                                 int32_t classes)
{
    printClassValues(out, classNames, NULL, values, classes);
}

void cli_printFoldTable(FILE *out, const long *total, const long *correct, int32_t folds)
{
    long all = 0, right = 0;
    int32_t f;
    fprintf(out, "\nfold  samples  correct  accuracy\n");
    for (f = 0; f < folds; ++f) {
        fprintf(out, "%4ld  %7ld  %7ld  %7.1f%%\n", (long)f + 1, total[f], correct[f],
                cli_percent(correct[f], total[f]));
        all += total[f];
        right += correct[f];
    }
    fprintf(out, " all  %7ld  %7ld  %7.1f%%\n", all, right, cli_percent(right, all));
}

void cli_printConfusionCounts(FILE *out, const char *const *classNames, int32_t classes, const long *confusion)
{
    const int width = nameWidth(out, classNames, classes);
    char buffer[256];
    int32_t c, k;
    fprintf(out, "\nconfusion matrix (rows: true class, columns: predicted)\n%*s", width, "");
    for (c = 0; c < classes; ++c)
        fprintf(out, "  %*s", width, SHOWN(out, classNames[c], buffer));
    fprintf(out, "\n");
    for (c = 0; c < classes; ++c) {
        fprintf(out, "%-*s", width, SHOWN(out, classNames[c], buffer));
        for (k = 0; k < classes; ++k)
            fprintf(out, "  %*ld", width, confusion[(size_t)c * (size_t)classes + (size_t)k]);
        fprintf(out, "\n");
    }
    cli_printClassReport(out, classNames, classes, confusion);
}

static double share(double part, double whole)
{
    return whole > 0.0 ? part / whole : 0.0;
}

void cli_printClassReport(FILE *out, const char *const *classNames, int32_t classes, const long *confusion)
{
    const int width = nameWidth(out, classNames, classes) > 12 ? nameWidth(out, classNames, classes) : 12;
    double macro[3] = {0.0, 0.0, 0.0}, weighted[3] = {0.0, 0.0, 0.0}, total = 0.0;
    char buffer[256];
    int32_t c, k;
    fprintf(out, "\n%-*s  precision     recall   f1-score    support\n", width, "");
    for (c = 0; c < classes; ++c) {
        double right = (double)confusion[(size_t)c * (size_t)classes + (size_t)c], predicted = 0.0, support = 0.0;
        double precision, recall, f1;
        for (k = 0; k < classes; ++k) {
            predicted += (double)confusion[(size_t)k * (size_t)classes + (size_t)c];
            support += (double)confusion[(size_t)c * (size_t)classes + (size_t)k];
        }
        precision = share(right, predicted);
        recall = share(right, support);
        f1 = share(2.0 * precision * recall, precision + recall);
        fprintf(out, "%-*s  %9.4f  %9.4f  %9.4f  %9.0f\n", width, SHOWN(out, classNames[c], buffer), precision,
                recall, f1, support);
        macro[0] += precision;
        macro[1] += recall;
        macro[2] += f1;
        weighted[0] += support * precision;
        weighted[1] += support * recall;
        weighted[2] += support * f1;
        total += support;
    }
    fprintf(out, "%-*s  %9.4f  %9.4f  %9.4f  %9.0f\n", width, "macro avg", share(macro[0], classes),
            share(macro[1], classes), share(macro[2], classes), total);
    fprintf(out, "%-*s  %9.4f  %9.4f  %9.4f  %9.0f\n", width, "weighted avg", share(weighted[0], total),
            share(weighted[1], total), share(weighted[2], total), total);
}

int cli_printConfusion(FILE *out, const char *const *classNames, int32_t classes, const int32_t *truth,
                       const int32_t *predicted, int32_t rows)
{
    long *confusion = (long *)calloc((size_t)classes * (size_t)classes, sizeof *confusion);
    int32_t i;
    if (!confusion)
        return 1;
    for (i = 0; i < rows; ++i)
        ++confusion[(size_t)truth[i] * (size_t)classes + (size_t)predicted[i]];
    cli_printConfusionCounts(out, classNames, classes, confusion);
    free(confusion);
    return 0;
}

static void printProbability(FILE *out, double p, int pad)
{
    if (p >= 1e-3 || p == 0.0)
        fprintf(out, " %-*.4f", pad, p);
    else
        fprintf(out, " %-*.1e", pad, p);
}

void cli_printRankings(FILE *out, const char *const *classNames, int32_t classes, const int32_t *truth,
                       const int32_t *predicted, const double *probabilities, int32_t rows)
{
    const int width = nameWidth(out, classNames, classes);
    const int32_t shown = classes < RANKED ? classes : RANKED;
    char buffer[256];
    int shownWrong = 0;
    int32_t i, k, r;
    fprintf(out, "\nranked probabilities of a few test samples (line of the file)\n");
    fprintf(out, "line  %-*s  ranking\n", width, "true class");
    for (i = 0; i < rows; ++i) {
        const double *p = probabilities + (size_t)i * (size_t)classes;
        const int wrong = predicted[i] != truth[i];
        int32_t top[RANKED];
        int first = 1;
        for (k = 0; k < i && first; ++k)
            first = truth[k] != truth[i];
        if (!(first || (wrong && shownWrong < SHOWN_WRONG)))
            continue;
        shownWrong += wrong;
        /* The most probable classes, the first of equal ones first. */
        for (r = 0; r < shown; ++r) {
            int32_t best = -1, c;
            for (c = 0; c < classes; ++c) {
                int taken = 0;
                for (k = 0; k < r; ++k)
                    taken |= top[k] == c;
                if (!taken && (best < 0 || p[c] > p[best]))
                    best = c;
            }
            top[r] = best;
        }
        fprintf(out, "%4ld  %-*s ", (long)i + 2, width, SHOWN(out, classNames[truth[i]], buffer));
        for (r = 0; r < shown; ++r) {
            const int last = r + 1 == shown;
            fprintf(out, " %-*s", width, SHOWN(out, classNames[top[r]], buffer));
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
    for (r = 0; r < count; ++r)
        fprintf(out, "%12.2f  %19ld  %7.1f%%\n", rates[r], (long)invalid[r],
                cli_percent(correct[r], samples));
}

void cli_noteLeftOut(const int32_t *folds, int32_t all, int32_t features)
{
    int32_t *every = (int32_t *)malloc((size_t)(features > 0 ? features : 1) * sizeof *every);
    int32_t *some = (int32_t *)malloc((size_t)(features > 0 ? features : 1) * sizeof *some);
    int32_t f, everyCount = 0, someCount = 0;
    char list[96];
    if (every && some) {
        for (f = 0; f < features; ++f) {
            if (folds[f] == all)
                every[everyCount++] = f;
            else if (folds[f] > 0)
                some[someCount++] = f;
        }
        if (everyCount > 0) {
            cli_formatFeatureList(list, sizeof list, every, everyCount);
            cli_note("feature%s %s %s constant over the training data and %s left out",
                     everyCount == 1 ? "" : "s", list, everyCount == 1 ? "is" : "are",
                     everyCount == 1 ? "is" : "are");
        }
        if (someCount > 0) {
            cli_formatFeatureList(list, sizeof list, some, someCount);
            cli_note("feature%s %s %s constant over the training data of some folds and %s left "
                     "out of those",
                     someCount == 1 ? "" : "s", list, someCount == 1 ? "is" : "are",
                     someCount == 1 ? "is" : "are");
        }
    }
    free(every);
    free(some);
}
