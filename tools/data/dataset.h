/*
 * dataset.h - the CSV files of the examples, stratified folds and a small
 * reproducible random generator. Plain C99; no mthb types.
 *
 * File layout:
 *   line 1:   rows,features,name of class 0,name of class 1,...
 *   line 2..: one sample a line: `features` numbers, then the class index
 *             (an integer from 0 to the number of classes - 1); in files read
 *             by dataset_readWithFeatures the class index may be left out of
 *             every row, and the class names out of the header.
 *
 * Fields are separated by commas; spaces and tabs around a field are ignored.
 * A class name may be written in double quotes (RFC 4180): it may then hold
 * commas, and a quote inside it is written twice ("Iris ""setosa"""). No
 * other field may hold a quote. Lines end in LF or CRLF; the last line may
 * lack its end; empty lines after the last sample are ignored. The file is
 * UTF-8 (or ASCII) text and may begin with a UTF-8 byte order mark.
 *
 * Refused at once, with a message naming the line and the cause: a line longer
 * than DATASET_MAX_LINE bytes, a NUL byte, a carriage return not followed by a
 * line feed (the line ends of old Mac files), a UTF-16 file (a byte order mark
 * FF FE or FE FF, or NUL bytes between the characters of the first line).
 *
 * Storage grows with the samples actually read, doubling as they arrive: a
 * header's counts only bound what may follow, so a short file claiming many
 * rows of many features costs memory in proportion to what it holds, not to
 * what it claims. Every count is checked before it sizes an allocation.
 */
#ifndef MTHB_EXAMPLE_DATASET_H
#define MTHB_EXAMPLE_DATASET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Limits of a file: rows and features the header may announce, the values
 * one read may hold (3.2 GB of doubles; a whole file for dataset_read and
 * dataset_readWithFeatures, the share's rows for dataset_readShare), and the
 * bytes of one line (without its end). A line of DATASET_MAX_FEATURES
 * values of 24 characters each with their commas, and a class index, is
 * 2.5 MB, well inside DATASET_MAX_LINE (4 MiB). */
#define DATASET_MAX_ROWS 10000000L
#define DATASET_MAX_FEATURES 100000L
#define DATASET_MAX_VALUES 400000000L
#define DATASET_MAX_LINE 4194304L

/* Results of the reading functions. */
#define DATASET_OK 0
#define DATASET_CANNOT_READ 1  /* cannot open or read the file, or it is a directory */
#define DATASET_MALFORMED 2    /* the contents break the layout; the message names the line */
#define DATASET_NO_MEMORY 3
#define DATASET_BAD_ARGUMENT 4 /* an argument out of its documented range */

typedef struct dataset {
    int32_t rows;         /* samples read */
    int32_t features;     /* values per sample */
    int32_t classes;      /* class names; 0 when an unlabelled file names none */
    char **classNames;    /* classes zero-terminated names, or NULL when classes is 0 */
    double *values;       /* rows x features, row-major; NULL when rows is 0 */
    int32_t *labels;      /* rows class indices; NULL for unlabelled rows or when rows is 0 */
    int32_t declaredRows; /* the rows the header announces: rows, except in a share */
} dataset;

/*
 * Reads a labelled data set from path into *data (which is zeroed first): the
 * header names at least two classes and every row ends in a class index; the
 * file holds exactly the rows its header announces.
 * On failure returns nonzero, leaves *data zeroed (nothing to free) and writes
 * a one-line message naming the file and the line (and field) at fault into
 * message (when messageSize > 0), e.g. "iris.csv:12, field 3: 'x' is not a
 * finite number". Returns DATASET_OK, DATASET_CANNOT_READ, DATASET_MALFORMED
 * or DATASET_NO_MEMORY.
 */
int dataset_read(const char *path, dataset *data, char *message, size_t messageSize);

/*
 * Reads samples of a known number of features, labelled or not, as a
 * prediction needs them: the header is `rows,features[,class names...]`, its
 * features must equal `features` (1 to DATASET_MAX_FEATURES), and either every
 * row ends in a class index (features + 1 fields) or none does (features
 * fields), as the first row decides. Labelled rows need class names in the
 * header, and their indices must name one of them. Unlabelled data comes back
 * with labels NULL; a header without names gives classes 0 and classNames
 * NULL. The file holds exactly the rows its header announces.
 * Results, messages and *data on failure as for dataset_read; a `features`
 * out of range gives DATASET_BAD_ARGUMENT.
 */
int dataset_readWithFeatures(const char *path, int32_t features, dataset *data, char *message,
                             size_t messageSize);

/*
 * Reads share `share` of `shares` (0 <= share < shares) of a labelled file, for
 * training spread over several processes. With size the file's size in bytes,
 * the share holds the rows whose line starts in the byte range
 * [share * size / shares, (share + 1) * size / shares): the reader reads the
 * header, seeks to the start of its range and skips to the next line start, as
 * the line-oriented record readers of map-reduce engines do. The header's line
 * lies in share 0's range but is not a row. So every row belongs to exactly one
 * share, no share reads more of the file than the header, its own range and
 * the rest of the line that crosses its end, and shares 0 to shares - 1 put
 * together give dataset_read's rows in order. A range ending in empty lines
 * reads on past its end until a non-empty line or the end of the file, so that
 * an empty line before a later sample is refused as dataset_read refuses it.
 * *data receives the header's classes and features, the share's rows (possibly
 * none) and in declaredRows the rows the header announces: a share cannot see
 * the whole file, so the caller checks that the shares' rows add up to it.
 * Messages name the line as dataset_read's do: a failing share counts the line
 * ends before the line at fault (that costs a read of the file up to it, on
 * failure only); when that count cannot be made the message names the line's
 * byte offset instead ("data.csv: line at byte 123456: ...").
 * The file must be a regular file (its size is known) that does not change
 * while the shares are read. Results and *data on failure as for
 * dataset_read; a share or shares out of range gives DATASET_BAD_ARGUMENT.
 */
int dataset_readShare(const char *path, int32_t share, int32_t shares, dataset *data, char *message,
                      size_t messageSize);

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

#endif /* MTHB_EXAMPLE_DATASET_H */
