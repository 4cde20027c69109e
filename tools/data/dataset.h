/*
 * dataset.h - a whole data set in memory, read with the reader of reader.h
 * (every format it reads), for the programs that hold all rows at once
 * (cross-validation, the examples); stratified folds and a small
 * reproducible random generator. Plain C; no mthb types.
 *
 * The classes of a data set are numbered 0 .. classes - 1 in ascending
 * order of their labels (reader.h): the header's order for the header of
 * counts, the order of first appearance for names, ascending numbers for
 * integer labels. Storage grows with the rows actually read, never with what
 * a header claims.
 */
#ifndef MTHB_DATA_DATASET_H
#define MTHB_DATA_DATASET_H

#include "reader.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Limits: as reader.h's. A data set in memory holds at most INT32_MAX rows. */
#define DATASET_MAX_FEATURES DATA_MAX_FEATURES
#define DATASET_MAX_LINE DATA_MAX_LINE

/* Results of the reading functions: those of reader.h. */
#define DATASET_OK DATA_OK
#define DATASET_CANNOT_READ DATA_CANNOT_READ
#define DATASET_MALFORMED DATA_MALFORMED
#define DATASET_NO_MEMORY DATA_NO_MEMORY
#define DATASET_BAD_ARGUMENT DATA_BAD_ARGUMENT

typedef struct dataset {
    int32_t rows;         /* samples read */
    int32_t features;     /* values per sample */
    int32_t classes;      /* classes; 0 for unlabelled rows whose file names none */
    char **classNames;    /* classes zero-terminated names, or NULL when classes is 0 */
    double *values;       /* rows x features, row-major (NaN: a missing value); NULL when rows is 0 */
    int32_t *labels;      /* rows class indices; NULL for unlabelled rows or when rows is 0 */
    int32_t *classLabels; /* classes labels (reader.h): the label of each class, or NULL */
    int64_t declaredRows; /* the rows a header of counts announces (rows, except in a
                             share); 0 for the other formats */
    int32_t format;       /* DATA_FORMAT_CSV, DATA_FORMAT_COUNTS or DATA_FORMAT_NPY */
    int32_t integerLabels; /* the labels are whole numbers named by their decimal form */
} dataset;

/*
 * Reads the whole of path (see reader.h; "-" the standard input) into *data
 * (zeroed first) with options (NULL: the defaults, every row labelled).
 * On failure returns nonzero, leaves *data zeroed (nothing to free) and
 * writes a one-line message naming the file and the line (and field) at
 * fault into message (when messageSize > 0), e.g. "iris.csv:12, field 3:
 * 'x' is not a finite number". Returns DATASET_OK, DATASET_CANNOT_READ,
 * DATASET_MALFORMED, DATASET_NO_MEMORY or DATASET_BAD_ARGUMENT (options out
 * of range, or --label and --labels that do not apply).
 */
int dataset_readWith(const char *path, const data_options *options, dataset *data, char *message,
                     size_t messageSize);

/* dataset_readWith with the default options: every row labelled; a header of
 * counts names at least two classes. */
int dataset_read(const char *path, dataset *data, char *message, size_t messageSize);

/*
 * Reads samples of a known number of features, labelled or not, as a
 * prediction needs them (data_options.labels DATA_LABELS_OPTIONAL): in CSV,
 * features columns are unlabelled rows and features + 1 labelled ones; with
 * the header of counts, its features must equal `features`, and either every
 * row ends in a class index or none does, as the first row decides.
 * Unlabelled data comes back with labels NULL. `features` out of range (1 to
 * DATASET_MAX_FEATURES) gives DATASET_BAD_ARGUMENT.
 */
int dataset_readWithFeatures(const char *path, int32_t features, dataset *data, char *message,
                             size_t messageSize);

/*
 * Reads share `share` of `shares` (0 <= share < shares) of a labelled text
 * file, for training spread over several processes: the rows whose line
 * starts in the byte range [share * size / shares, (share + 1) * size /
 * shares) of the file (split.hpp), as the line-oriented record readers of
 * map-reduce engines do. The header's line lies in share 0's range but is not
 * a row. So every row belongs to exactly one share, and shares 0 to shares -
 * 1 put together give dataset_read's rows in order. A range ending in empty
 * lines reads on past its end until a non-empty line or the end of the file,
 * so that an empty line before a later sample is refused as dataset_read
 * refuses it. *data receives the header's classes (the header of counts) or
 * the classes of the share's own rows (CSV: each share numbers the names it
 * sees; merging shares maps them by name), the share's rows (possibly none)
 * and in declaredRows the rows a header of counts announces: a share cannot
 * see the whole file, so the caller checks that the shares' rows add up to
 * it. Messages name the line as dataset_read's do (a failing share counts the
 * line ends before the line at fault, reading the file up to it). The file
 * must be a regular file that does not change while the shares are read.
 */
int dataset_readShare(const char *path, int32_t share, int32_t shares, dataset *data, char *message,
                      size_t messageSize);

/* dataset_readShare with options (labelColumn, pool). */
int dataset_readShareWith(const char *path, int32_t share, int32_t shares, const data_options *options,
                          dataset *data, char *message, size_t messageSize);

/* Releases what a reading function obtained; *data is zeroed. Safe on a zeroed
 * set. */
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
 * Needs labelled data. Returns 0, or nonzero when memory runs out (fold then
 * unspecified).
 */
int dataset_assignFolds(const dataset *data, int32_t folds, uint64_t seed, int32_t *fold);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_DATA_DATASET_H */
