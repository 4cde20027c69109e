/*
 * report.h - the tables the commands print: samples per class, accuracy per
 * fold, the confusion matrix, the ranked probabilities of a few samples and
 * accuracy against the rate of missing features.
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
void cli_printClassCounts(FILE *out, char *const *classNames, const int64_t *counts,
                          int32_t classes);

/* The accuracy of each fold and over all folds. */
void cli_printFoldTable(FILE *out, const long *total, const long *correct, int32_t folds);

/* The confusion matrix of rows samples with true classes truth and predicted
 * classes predicted (rows: true class, columns: predicted). Returns 0, or
 * nonzero when memory runs out (nothing printed). */
int cli_printConfusion(FILE *out, char *const *classNames, int32_t classes, const int32_t *truth,
                       const int32_t *predicted, int32_t rows);

/* The three most probable classes of the first sample of each class and of
 * the first wrong predictions, with their line in the data file (line of row
 * i: i + 2). probabilities: rows x classes, in class order. */
void cli_printRankings(FILE *out, char *const *classNames, int32_t classes, const int32_t *truth,
                       const int32_t *predicted, const double *probabilities, int32_t rows);

/* Accuracy against the rate of features marked missing. */
void cli_printMissingTable(FILE *out, const double *rates, const int32_t *invalid,
                           const long *correct, int count, long samples);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_REPORT_H */
