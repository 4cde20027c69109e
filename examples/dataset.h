/*
 * dataset.h - the labelled CSV files of the examples, stratified folds and a
 * small reproducible random generator. Plain C99; no mthb types.
 *
 * File layout:
 *   line 1:   rows,features,name of class 0,name of class 1,...
 *   line 2..: one sample a line: `features` numbers, then the class index
 *             (an integer from 0 to the number of classes - 1).
 * Fields are separated by commas; spaces around a field and a final CR are
 * ignored; empty lines after the last sample are ignored.
 */
#ifndef MTHB_EXAMPLE_DATASET_H
#define MTHB_EXAMPLE_DATASET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dataset {
    int32_t rows;        /* samples */
    int32_t features;    /* values per sample */
    int32_t classes;     /* class names */
    char **classNames;   /* classes zero-terminated names */
    double *values;      /* rows x features, row-major */
    int32_t *labels;     /* rows class indices */
} dataset;

/*
 * Reads a data set from path into *data (which is zeroed first).
 * On failure returns nonzero, leaves *data empty (nothing to free) and writes
 * a one-line message naming the line (and field) at fault into message.
 * Returns 0 on success, 1 when the file cannot be opened or read, 2 when it is
 * malformed, 3 when memory runs out.
 */
int dataset_read(const char *path, dataset *data, char *message, size_t messageSize);

/* Releases what dataset_read obtained; *data is zeroed. Safe on a zeroed set. */
void dataset_free(dataset *data);

/* splitmix64: a tiny generator with a fixed sequence for every seed. */
typedef struct dataset_random {
    uint64_t state;
} dataset_random;

void dataset_random_seed(dataset_random *random, uint64_t seed);
uint64_t dataset_random_next(dataset_random *random);
/* A uniform integer in [0, bound), bound > 0 (rejection, no modulo bias). */
uint32_t dataset_random_below(dataset_random *random, uint32_t bound);

/*
 * Stratified assignment of the samples to `folds` folds: the samples of each
 * class are shuffled with the generator seeded by seed, then dealt to the
 * folds in turn, the turn carrying on from one class to the next, so every
 * fold receives each class in proportion and the folds differ in size by at
 * most one. fold receives data->rows fold numbers from 0 to folds - 1.
 * Returns 0, or nonzero when memory runs out (fold then unspecified).
 */
int dataset_assignFolds(const dataset *data, int32_t folds, uint64_t seed, int32_t *fold);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_EXAMPLE_DATASET_H */
