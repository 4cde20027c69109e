/*
 * report.h - the tables the commands print: samples per class, accuracy per
 * fold, the confusion matrix with each class's precision, recall, F1 and
 * support (as a classification report), the ranked probabilities of a few
 * samples and accuracy against the rate of missing features.
 */
#ifndef MTHB_CLI_REPORT_H
#define MTHB_CLI_REPORT_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 100 part / whole, 0 for an empty whole. */
double cli_percent(long part, long whole);

/* "setosa 50, versicolor 50, virginica 50"; the first 10 classes and the
 * number of the others beyond. */
void cli_printClassCounts(FILE *out, const char *const *classNames, const int64_t *counts,
                          int32_t classes);

/* "setosa 0.5, versicolor 0.25, ..."; the first 10 classes, as
 * cli_printClassCounts. */
void cli_printClassProbabilities(FILE *out, const char *const *classNames, const double *values,
                                 int32_t classes);

/* The accuracy of each fold and over all folds. */
void cli_printFoldTable(FILE *out, const long *total, const long *correct, int32_t folds);

/* The confusion matrix of rows samples with true classes truth and predicted
 * classes predicted (rows: true class, columns: predicted). Returns 0, or
 * nonzero when memory runs out (nothing printed). */
int cli_printConfusion(FILE *out, const char *const *classNames, int32_t classes, const int32_t *truth,
                       const int32_t *predicted, int32_t rows);

/* The confusion matrix of counts (classes x classes, row-major: true class,
 * then predicted), then the classification report of cli_printClassReport. */
void cli_printConfusionCounts(FILE *out, const char *const *classNames, int32_t classes, const long *counts);

/* Per class, from the confusion matrix: precision (the share of the samples
 * predicted as the class that are of it), recall (the share of the class's
 * samples predicted as it), F1 (their harmonic mean) and support (the class's
 * samples), then their macro average (the mean over the classes) and weighted
 * average (weighted by support). A share of no samples (a class never
 * predicted, or without samples) is 0, as in scikit-learn's report. */
void cli_printClassReport(FILE *out, const char *const *classNames, int32_t classes, const long *counts);

/* The three most probable classes of the first sample of each class and of
 * the first wrong predictions, with their line in the data file (line of row
 * i: i + 2). probabilities: rows x classes, in class order. */
void cli_printRankings(FILE *out, const char *const *classNames, int32_t classes, const int32_t *truth,
                       const int32_t *predicted, const double *probabilities, int32_t rows);

/* Notes the features left out as constant: those of every fold (folds[f] ==
 * all) and those of some folds only (0 < folds[f] < all), over features. */
void cli_noteLeftOut(const int32_t *folds, int32_t all, int32_t features);

/* Accuracy against the rate of features marked missing. */
void cli_printMissingTable(FILE *out, const double *rates, const int32_t *invalid,
                           const long *correct, int count, long samples);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_REPORT_H */
