/*
 * predictions.h - the CSV file of `predict`: a header `class,<name 0>,...`,
 * then one row per sample, the predicted class name and the probability of
 * each class in class order, printed with %.17g so that they read back to the
 * same doubles. Names holding a comma, a quote, a line end or surrounding
 * spaces are quoted as RFC 4180 writes them.
 */
#ifndef MTHB_CLI_PREDICTIONS_H
#define MTHB_CLI_PREDICTIONS_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes one CSV field, quoted when it needs quotes. */
void cli_writeCsvField(FILE *out, const char *text);

/* Writes the header and rows lines of predictions: probabilities holds rows x
 * classes doubles, row-major, best the predicted class of each row. Returns 0,
 * or nonzero when the stream reports a write error. */
int cli_writePredictions(FILE *out, char *const *classNames, int32_t classes,
                         const double *probabilities, const int32_t *best, int32_t rows);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_PREDICTIONS_H */
