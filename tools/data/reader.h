/*
 * reader.h - data files as users have them, read as a stream of chunks of
 * rows: a row-major block of doubles and a label per row, in memory that does
 * not grow with the number of rows. Plain C interface; no mthb types.
 *
 * Formats, told apart by their first bytes (not by the file's name):
 *
 *  - CSV with a header of column names, as pandas (df.to_csv(index=False))
 *    and spreadsheets write it: the first line names the columns, every other
 *    line is a row with one field per column. One column holds the labels
 *    (data_options.labelColumn: a column name or a 0-based position; by
 *    default the last column); every other column is a feature, in order.
 *  - the header of counts, "rows,features,class name 0,class name 1,...",
 *    then rows of the feature values and the 0-based class index (the layout
 *    of mthb's earlier releases, read as before): a first line whose first two
 *    fields are whole numbers, features then matching the first row (features
 *    or features + 1 fields), is this header. Its rows must be exactly as
 *    many as it says, its values finite (no missing values), and quotes are
 *    allowed in its class names only.
 *  - .npy files (NumPy's format, version 1, 2 or 3): a 2-dimensional array of
 *    float64 or float32, either byte order, C or Fortran order, one sample a
 *    row; the labels in a column of it (labelColumn: a position, by default
 *    the last) or in a second .npy file (data_options.labelsPath) of one label
 *    per row. Fortran order needs a file that can be read at any place (not a
 *    pipe). The header is checked strictly: the keys descr, fortran_order and
 *    shape, and nothing else; the bytes after the header exactly as many as
 *    the shape and type need.
 * The path "-" is the standard input.
 *
 * Text (CSV and the header of counts): UTF-8 or ASCII, an optional UTF-8 byte
 * order mark; lines end in LF or CRLF, the last line may lack its end; fields
 * are separated by commas, and spaces and tabs around a field are ignored. A
 * field may be quoted as RFC 4180 writes it ("a, ""b""": a comma and doubled
 * quotes inside), but not across lines. Empty lines are allowed only after
 * the last row. A line holds at most DATA_MAX_LINE bytes. Refused with a
 * message naming the line: a NUL byte, a carriage return without its line
 * feed (old Mac files), UTF-16 text, a first line of numbers (no header).
 *
 * Numbers: every form strtod accepts in the C locale, whatever the process's
 * locale (numbers.h): "1.5", "-2e-3", ".5", "+7", "0x1.8p3". Read bit for bit
 * as strtod reads them. A missing value - an empty field, "?", "NA", "N/A"
 * (any case) or a NaN spelling ("nan", "NaN", "-nan(0x1)") - is NaN in the
 * chunk (the header of counts refuses it). Infinite values and numbers beyond
 * the range of double are refused.
 *
 * Labels and classes. A label is an int32_t. A label column whose first
 * row's label is a whole number (also "1.0" or "1.000000000000000000e+00",
 * as np.savetxt writes it) holds integer labels: each label is that number
 * (from -2147483648 to 2147483647), named by its decimal form ("3", "-1"). Any
 * other label column holds names: the classes are numbered 0, 1, 2, ... in
 * the order in which their names first appear in the file, and the label is
 * that number. .npy labels: integers, or floats with whole values, as integer
 * labels; strings (dtype U or S) as names. In the header of counts the label
 * is the class index and the classes are the header's names. An empty or
 * missing label is refused. The order is the file's alone: a file read in
 * shares or by several threads numbers its classes as one thread reading it
 * whole does.
 *
 * Threads: with data_options.pool, the lines of a chunk are cut into one
 * part per thread by the rule of split.hpp and parsed in parallel; the chunks,
 * classes and messages are the same as with one thread, byte for byte.
 */
#ifndef MTHB_DATA_READER_H
#define MTHB_DATA_READER_H

#include "pool.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Limits: features per row, and bytes of one line of text (without its end).
 * A row of DATA_MAX_FEATURES values of 24 characters and their commas is
 * 2.5 MB, well inside DATA_MAX_LINE (4 MiB). */
#define DATA_MAX_FEATURES 100000L
#define DATA_MAX_LINE 4194304L

/* Results. */
#define DATA_OK 0
#define DATA_CANNOT_READ 1  /* cannot open or read the file, or it is a directory */
#define DATA_MALFORMED 2    /* the contents break the layout; the message names the line */
#define DATA_NO_MEMORY 3
#define DATA_BAD_ARGUMENT 4 /* an argument out of its documented range */

/* The formats (data_getFormat). */
#define DATA_FORMAT_CSV 1    /* a header of column names */
#define DATA_FORMAT_COUNTS 2 /* the header of counts, "rows,features,class names..." */
#define DATA_FORMAT_NPY 3

/* Whether rows carry labels (data_options.labels). */
#define DATA_LABELS_REQUIRED 0 /* every row has a label (training) */
#define DATA_LABELS_OPTIONAL 1 /* labelled or not, as the width tells: needs features */

typedef struct data_options {
    int32_t labels;          /* DATA_LABELS_REQUIRED or DATA_LABELS_OPTIONAL */
    int32_t features;        /* > 0: the features each row must have (with OPTIONAL, a
                                row of features + 1 columns is labelled, one of features
                                columns is not); 0: any */
    const char *featuresOf;  /* NULL, or what requires those features, named in the
                                message of a mismatch ("the model iris.model") */
    const char *labelColumn; /* NULL (the last column), a column name or a 0-based position */
    const char *labelsPath;  /* NULL, or a .npy file of the labels (every column a feature) */
    int32_t share, shares;   /* shares >= 1: read only the rows whose line starts in byte
                                range share of shares of a regular file (split.hpp; a
                                header of counts then leaves its count to the caller);
                                0 and 0: every row. Not for .npy files. */
    const char *missingRefused; /* NULL: missing values are NaN; else they are refused,
                                   this text saying why in the message */
    data_pool *pool;         /* threads that parse text, or NULL: the caller alone */
    void (*progress)(void *context, int64_t rows); /* NULL, or told the rows read after
                                                      each chunk of a whole read
                                                      (dataset.h) */
    void *progressContext;
    int64_t chunkBytes;      /* about this much text per chunk (whatever the threads, so
                                that the chunks are the same for any pool); 0: 16 MiB */
} data_options;

/* Default options: labels required, any width, the last column, every row. */
void data_options_default(data_options *options);

typedef struct data_chunk {
    int64_t first;         /* the index of its first row among the rows read so far */
    int32_t rows;          /* >= 1 */
    int32_t features;
    const double *values;  /* rows x features, row-major; NaN marks a missing value */
    const int32_t *labels; /* one label per row, or NULL for unlabelled rows */
} data_chunk;

typedef struct data_reader data_reader;

/* Opens path with options (NULL: the defaults) and reads what comes before
 * the rows (the header, the first row's layout). Returns DATA_OK and
 * *reader, or a failure with *reader NULL and a one-line message naming the
 * file (and line, and field) written into message (size bytes, when size >
 * 0), as "iris.csv:12, field 3 (petal_length): 'x' is not a number". */
int data_open(const char *path, const data_options *options, data_reader **reader, char *message, size_t size);

/* Reads the next chunk: returns DATA_OK with *chunk filled (valid until the
 * next call or data_close), or DATA_OK with chunk->rows 0 at the end of the
 * rows (after which the counts header's promise of rows is checked), or a
 * failure with its message; after a failure only data_close may follow. */
int data_next(data_reader *reader, data_chunk *chunk, char *message, size_t size);

/* What the reader found: the format, the features per row, whether rows are
 * labelled, the rows read so far, and (0 when unknown) the rows a header of
 * counts announces. */
int32_t data_getFormat(const data_reader *reader);
int32_t data_getFeatures(const data_reader *reader);
int data_isLabelled(const data_reader *reader);
int64_t data_getRowsRead(const data_reader *reader);
int64_t data_getDeclaredRows(const data_reader *reader);

/* The name of feature f: its column's name in CSV; NULL otherwise. */
const char *data_getFeatureName(const data_reader *reader, int32_t f);

/* The classes seen so far (all of them, once the end is reached; a header of
 * counts names them all from the start): their count, and for index k in
 * order of first appearance (integer labels: in order of first appearance
 * too) the label and the name. */
int32_t data_getClassCount(const data_reader *reader);
int32_t data_getClassLabel(const data_reader *reader, int32_t k);
const char *data_getClassName(const data_reader *reader, int32_t k);

/* The index k of the class of label, or -1 when no row so far had it. */
int32_t data_getClassOfLabel(const data_reader *reader, int32_t label);

/* Whether the labels are integers named by their decimal form (1), or
 * numbers of classes named in the file (0). */
int data_hasIntegerLabels(const data_reader *reader);

/* Where row `row` (an index as in data_chunk.first) is, for a message:
 * "iris.csv:14" (its line) or "X.npy, row 12" (0-based), written into text. */
void data_describeRow(const data_reader *reader, int64_t row, char *text, size_t size);

/* The path as messages name it: "(standard input)" for "-". */
const char *data_getDisplayName(const data_reader *reader);

/* Releases the reader; *reader becomes NULL. Safe on NULL. */
void data_close(data_reader **reader);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_DATA_READER_H */
