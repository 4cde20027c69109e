/*
 * predictions.h - the CSV of `predict`: a header `class,<name 0>,...`, then
 * one row per sample, the predicted class name and the probability of each
 * class in class order, written with the shortest digits that read back to
 * the same doubles (std::to_chars, data_formatNumber). Names holding a comma,
 * a quote, a line end or surrounding spaces are quoted as RFC 4180 writes
 * them. Rows are formatted into text buffers, one per thread, and written in
 * order.
 */
#ifndef MTHB_CLI_PREDICTIONS_H
#define MTHB_CLI_PREDICTIONS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A growing buffer of text. */
typedef struct cli_text {
    char *bytes;
    size_t used, capacity;
} cli_text;

/* Makes room for more bytes after used. Returns 0, or nonzero when memory
 * runs out. */
int cli_text_reserve(cli_text *text, size_t more);

/* Releases the bytes; *text is zeroed. */
void cli_text_free(cli_text *text);

/* Appends name as one CSV field, quoted when it needs quotes. Returns 0 or
 * nonzero (memory). */
int cli_text_csvField(cli_text *text, const char *name);

/* The header line "class,<field 0>,...,<field K-1>\n" of the class names as
 * CSV fields (made by cli_text_csvField). */
int cli_text_predictionsHeader(cli_text *text, const cli_text *fields, int32_t classes);

/* Appends the lines of rows predictions: fields[best[i]] (the class names as
 * CSV fields, made by cli_text_csvField), then the classes probabilities of
 * row i (probabilities: rows x classes, row-major). Returns 0 or nonzero. */
int cli_text_predictions(cli_text *text, const cli_text *fields, int32_t classes, const double *probabilities,
                         const int32_t *best, int32_t rows);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_PREDICTIONS_H */
