/*
 * dataset.c - reading the examples' CSV files, stratified folds and the random
 * generator. Every malformed input ends in a message naming the line, never in
 * undefined behaviour or a large allocation: a line is read into a buffer that
 * grows up to DATASET_MAX_LINE bytes, NUL bytes and stray carriage returns
 * stop the read at once, and the samples' storage grows with the rows read.
 */
#define _POSIX_C_SOURCE 200809L /* fstat, fileno, fseeko */
#define _FILE_OFFSET_BITS 64

#include "dataset.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

/* Samples of the first allocation: about 32 KiB of values, at least one row. */
#define FIRST_VALUES 4096L

enum mode { LABELLED, EITHER, SHARE };

/* Results of readLine besides a line (1) and the end of the file (0). */
enum {
    LINE_READ_ERROR = -1,
    LINE_NO_MEMORY = -2,
    LINE_TOO_LONG = -3,
    LINE_NUL = -4,
    LINE_CR = -5,
    LINE_UTF16 = -6
};

typedef struct reader {
    FILE *file;
    const char *path;
    char *message;
    size_t messageSize;
    unsigned char chunk[16384];
    size_t at, end;       /* unread bytes are chunk[at, end) */
    int64_t chunkOffset;  /* file offset of chunk[0] */
    char *text;           /* the current line, zero-terminated, without its end */
    size_t capacity;
    size_t length;
    int64_t lineOffset;   /* file offset of the current line */
    long number;          /* its 1-based number, when counted */
    int counted;          /* 0 once a seek has skipped lines uncounted */
    long column;          /* 1-based byte of the line where a line error lies */
    char **fields;        /* the header's fields */
} reader;

#if defined(__GNUC__)
static void say(char *message, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
static int malformed(reader *r, long line, int64_t offset, long field, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
#endif

static void say(char *message, size_t size, const char *format, ...)
{
    va_list arguments;
    if (!message || size == 0)
        return;
    va_start(arguments, format);
    vsnprintf(message, size, format, arguments);
    va_end(arguments);
}

/* ---- Bytes and lines ---------------------------------------------------------- */

static int64_t position(const reader *r)
{
    return r->chunkOffset + (int64_t)r->at;
}

/* The next byte without taking it: 0 to 255, -1 at the end of the file, -2 on a
 * read error. */
static int peekByte(reader *r)
{
    if (r->at == r->end) {
        r->chunkOffset += (int64_t)r->end;
        r->at = 0;
        r->end = fread(r->chunk, 1, sizeof r->chunk, r->file);
        if (r->end == 0)
            return ferror(r->file) ? -2 : -1;
    }
    return r->chunk[r->at];
}

static int seekTo(reader *r, int64_t offset)
{
    if (fseeko(r->file, (off_t)offset, SEEK_SET) != 0)
        return -1;
    r->chunkOffset = offset;
    r->at = r->end = 0;
    r->counted = 0;
    return 0;
}

/* Takes the bytes up to and with the next line feed. Returns 0, or -1 on a read
 * error. */
static int skipLine(reader *r)
{
    for (;;) {
        const int c = peekByte(r);
        if (c == -1)
            return 0;
        if (c == -2)
            return -1;
        {
            const unsigned char *from = r->chunk + r->at;
            const unsigned char *lf = (const unsigned char *)memchr(from, '\n', r->end - r->at);
            if (lf) {
                r->at += (size_t)(lf - from) + 1;
                return 0;
            }
            r->at = r->end;
        }
    }
}

static int startsUtf16(const char *text, size_t length)
{
    return length >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'));
}

/* Reads the next line into r->text without its end (LF, CRLF, or a CR or
 * nothing at the end of the file). Returns 1 for a line, 0 at the end of the
 * file, or a LINE_ failure; r->column then names the byte at fault. */
static int readLine(reader *r)
{
    size_t length = 0;
    int c = peekByte(r);
    r->lineOffset = position(r);
    if (c == -1)
        return 0;
    ++r->number;
    for (;;) {
        c = peekByte(r);
        if (c == -1)
            break;
        if (c == -2)
            return LINE_READ_ERROR;
        ++r->at;
        if (c == '\n')
            break;
        if (c == '\r') {
            c = peekByte(r);
            if (c == '\n') {
                ++r->at;
                break;
            }
            if (c == -1)
                break;
            if (c == -2)
                return LINE_READ_ERROR;
            r->column = (long)length + 1;
            return LINE_CR;
        }
        if (c == '\0') {
            r->column = (long)length + 1;
            /* UTF-16 puts a NUL before or after every ASCII character. */
            if (r->lineOffset == 0 && (startsUtf16(r->text, length) || length == 1 ||
                                       (length == 0 && peekByte(r) > 0)))
                return LINE_UTF16;
            return LINE_NUL;
        }
        if (length == (size_t)DATASET_MAX_LINE)
            return LINE_TOO_LONG;
        if (length + 1 >= r->capacity) {
            size_t grown = r->capacity ? r->capacity * 2 : 256;
            char *text;
            if (grown > (size_t)DATASET_MAX_LINE + 1)
                grown = (size_t)DATASET_MAX_LINE + 1;
            text = (char *)realloc(r->text, grown);
            if (!text)
                return LINE_NO_MEMORY;
            r->text = text;
            r->capacity = grown;
        }
        r->text[length++] = (char)c;
    }
    if (!r->text) {
        r->text = (char *)malloc(1);
        if (!r->text)
            return LINE_NO_MEMORY;
        r->capacity = 1;
    }
    r->text[length] = '\0';
    r->length = length;
    if (r->lineOffset == 0 && startsUtf16(r->text, length))
        return LINE_UTF16;
    return 1;
}

/* The number of the line at offset: counts the line ends before it, reading the
 * file from its start. Returns it, or -1 when the file cannot be read again. */
static long countLines(reader *r, int64_t offset)
{
    long line = 1;
    int64_t left = offset;
    if (fseeko(r->file, 0, SEEK_SET) != 0)
        return -1;
    r->at = r->end = 0;
    while (left > 0) {
        const size_t want = left < (int64_t)sizeof r->chunk ? (size_t)left : sizeof r->chunk;
        const size_t got = fread(r->chunk, 1, want, r->file);
        size_t k;
        if (got == 0)
            return -1;
        for (k = 0; k < got; ++k)
            line += r->chunk[k] == '\n';
        left -= (int64_t)got;
    }
    return line;
}

/* The number of the line that starts at offset, whose number is `number` when
 * the reader has counted its lines; -1 when it cannot be known. */
static long lineAt(reader *r, int64_t offset, long number)
{
    return r->counted ? number : countLines(r, offset);
}

/* ---- Messages ----------------------------------------------------------------- */

/* Writes "path:line[, field k]: ..." (or "path: line at byte offset...: ..."
 * when line is -1) and returns DATASET_MALFORMED. */
static int malformed(reader *r, long line, int64_t offset, long field, const char *format, ...)
{
    char where[64];
    int used;
    va_list arguments;
    if (!r->message || r->messageSize == 0)
        return DATASET_MALFORMED;
    if (line > 0)
        snprintf(where, sizeof where, "%ld", line);
    else
        snprintf(where, sizeof where, " line at byte %lld", (long long)offset);
    used = snprintf(r->message, r->messageSize, "%s:%s", r->path, where);
    if (used >= 0 && (size_t)used < r->messageSize && field > 0)
        used += snprintf(r->message + used, r->messageSize - (size_t)used, ", field %ld", field);
    if (used >= 0 && (size_t)used + 2 < r->messageSize) {
        memcpy(r->message + used, ": ", 3);
        used += 2;
        va_start(arguments, format);
        vsnprintf(r->message + used, r->messageSize - (size_t)used, format, arguments);
        va_end(arguments);
    }
    return DATASET_MALFORMED;
}

/* The message of a failed readLine; returns the result for the caller. */
static int lineFailure(reader *r, int got)
{
    const long line = got == LINE_READ_ERROR || got == LINE_NO_MEMORY ? 0 : lineAt(r, r->lineOffset, r->number);
    switch (got) {
    case LINE_READ_ERROR:
        say(r->message, r->messageSize, "%s: read error: %s", r->path, strerror(errno));
        return DATASET_CANNOT_READ;
    case LINE_NO_MEMORY:
        say(r->message, r->messageSize, "%s: out of memory", r->path);
        return DATASET_NO_MEMORY;
    case LINE_TOO_LONG:
        return malformed(r, line, r->lineOffset, 0, "line longer than the limit of %ld bytes",
                         DATASET_MAX_LINE);
    case LINE_NUL:
        return malformed(r, line, r->lineOffset, 0, "NUL byte at byte %ld of the line; the file is not text",
                         r->column);
    case LINE_CR:
        /* A stray CR in the first line: the file has no line feed before it. */
        if (r->lineOffset == 0)
            return malformed(r, 1, 0, 0, "the line ends are CR only (old Mac files); convert them to LF or CRLF");
        return malformed(r, line, r->lineOffset, 0,
                         "carriage return not followed by a line feed at byte %ld of the line; if the "
                         "line ends are CR only (old Mac files), convert them to LF or CRLF",
                         r->column);
    default:
        return malformed(r, 1, 0, 0, "the file is UTF-16 text; save it as UTF-8");
    }
}

static int outOfMemory(reader *r)
{
    say(r->message, r->messageSize, "%s: out of memory", r->path);
    return DATASET_NO_MEMORY;
}

/* Shows at most 24 characters of a field in a message. */
static const char *shown(const char *field, char *buffer, size_t size)
{
    if (strlen(field) + 1 <= size)
        return field;
    memcpy(buffer, field, size - 4);
    strcpy(buffer + size - 4, "...");
    return buffer;
}

/* ---- Fields ------------------------------------------------------------------- */

static int isBlank(const char *text)
{
    for (; *text; ++text)
        if (!isspace((unsigned char)*text))
            return 0;
    return 1;
}

static char *trim(char *start, char *end)
{
    while (start < end && isspace((unsigned char)*start))
        ++start;
    while (end > start && isspace((unsigned char)end[-1]))
        --end;
    *end = '\0';
    return start;
}

static int parseLong(const char *field, long low, long high, long *value)
{
    char *end = NULL;
    long v;
    if (*field == '\0')
        return 0;
    errno = 0;
    v = strtol(field, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return 0;
    *value = v;
    return 1;
}

static int parseFinite(const char *field, double *value)
{
    char *end = NULL;
    double v;
    if (*field == '\0')
        return 0;
    v = strtod(field, &end);
    if (*end != '\0' || !isfinite(v))
        return 0;
    *value = v;
    return 1;
}

/* Splits the header in r->text into r->fields, unquoting quoted class names in
 * place. Returns the number of fields, or -DATASET_MALFORMED / -DATASET_NO_MEMORY
 * with the message written. */
static long splitHeader(reader *r)
{
    char *cursor = r->text;
    long count = 0, capacity = 0;
    for (;;) {
        char *field, *end;
        int more;
        if (count == capacity) {
            const long grown = capacity ? capacity * 2 : 8;
            char **fields = (char **)realloc(r->fields, (size_t)grown * sizeof *fields);
            if (!fields)
                return -outOfMemory(r);
            r->fields = fields;
            capacity = grown;
        }
        while (isspace((unsigned char)*cursor))
            ++cursor;
        if (*cursor == '"' && count >= 2) {
            /* RFC 4180: a doubled quote inside the quotes stands for one. */
            char *in = cursor + 1;
            field = end = cursor;
            for (;;) {
                if (*in == '\0')
                    return -malformed(r, 1, 0, count + 1, "quote not closed");
                if (*in == '"') {
                    if (in[1] != '"')
                        break;
                    ++in;
                }
                *end++ = *in++;
            }
            ++in;
            while (isspace((unsigned char)*in))
                ++in;
            if (*in != ',' && *in != '\0')
                return -malformed(r, 1, 0, count + 1,
                                  "text after the closing quote; a quote inside a quoted name is written twice");
            *end = '\0';
            more = *in == ',';
            cursor = in + 1;
        } else {
            end = cursor;
            while (*end && *end != ',')
                ++end;
            more = *end == ',';
            field = trim(cursor, end);
            cursor = end + 1;
            if (strchr(field, '"'))
                return -malformed(r, 1, 0, count + 1, "%s",
                                  count < 2 ? "quotes are only allowed in class names"
                                            : "quote inside a class name; put the whole name in quotes "
                                              "and write a quote inside it twice");
        }
        r->fields[count++] = field;
        if (!more)
            return count;
    }
}

/* ---- Reading ------------------------------------------------------------------ */

typedef struct request {
    enum mode mode;
    int32_t features; /* expected, EITHER only */
    int32_t share, shares;
} request;

/* Makes room for one more sample in data; capacity counts samples. */
static int reserve(reader *r, dataset *data, long *capacity, long limit, int labelled)
{
    long grown = *capacity ? *capacity * 2 : FIRST_VALUES / data->features;
    double *values;
    if (grown < 1)
        grown = 1;
    if (grown > limit)
        grown = limit;
    values = (double *)realloc(data->values, (size_t)grown * (size_t)data->features * sizeof *values);
    if (!values)
        return outOfMemory(r);
    data->values = values;
    if (labelled) {
        int32_t *labels = (int32_t *)realloc(data->labels, (size_t)grown * sizeof *labels);
        if (!labels)
            return outOfMemory(r);
        data->labels = labels;
    }
    *capacity = grown;
    return 0;
}

/* The bytes before a share's range: share * size / shares without overflow. */
static int64_t shareStart(int64_t size, int32_t share, int32_t shares)
{
    return size / shares * share + size % shares * share / shares;
}

static int readHeader(reader *r, const request *q, dataset *data)
{
    const int labelled = q->mode != EITHER;
    char clip[28];
    long rows = 0, features = 0, count, k;
    int got = readLine(r);
    if (got == 0)
        return malformed(r, 1, 0, 0, "empty file; expected the header 'rows,features,class names...'");
    if (got < 0)
        return lineFailure(r, got);
    if (strncmp(r->text, "\xEF\xBB\xBF", 3) == 0) /* a UTF-8 byte order mark */
        memmove(r->text, r->text + 3, strlen(r->text + 3) + 1);
    count = splitHeader(r);
    if (count < 0)
        return (int)-count;
    if (count < (labelled ? 4 : 2))
        return malformed(r, 1, 0, 0, "header has %ld field%s; expected %s", count, count == 1 ? "" : "s",
                         labelled ? "'rows,features,' and at least two class names"
                                  : "'rows,features' and, for labelled rows, class names");
    if (!parseLong(r->fields[0], 1, DATASET_MAX_ROWS, &rows))
        return malformed(r, 1, 0, 1, "'%s' is not a number of rows from 1 to %ld",
                         shown(r->fields[0], clip, sizeof clip), DATASET_MAX_ROWS);
    if (!parseLong(r->fields[1], 1, DATASET_MAX_FEATURES, &features))
        return malformed(r, 1, 0, 2, "'%s' is not a number of features from 1 to %ld",
                         shown(r->fields[1], clip, sizeof clip), DATASET_MAX_FEATURES);
    if (q->mode == EITHER && features != q->features)
        return malformed(r, 1, 0, 2, "the header announces %ld feature%s; expected %ld", features,
                         features == 1 ? "" : "s", (long)q->features);
    /* A share holds only its rows; readRows checks those. */
    if (q->mode != SHARE && rows * features > DATASET_MAX_VALUES)
        return malformed(r, 1, 0, 0, "%ld rows of %ld features exceed the limit of %ld values", rows, features,
                         DATASET_MAX_VALUES);
    for (k = 2; k < count; ++k)
        if (*r->fields[k] == '\0')
            return malformed(r, 1, 0, k + 1, "empty class name");
    data->declaredRows = (int32_t)rows;
    data->features = (int32_t)features;
    if (count > 2) {
        data->classNames = (char **)calloc((size_t)(count - 2), sizeof *data->classNames);
        if (!data->classNames)
            return outOfMemory(r);
        data->classes = (int32_t)(count - 2);
        for (k = 0; k < data->classes; ++k) {
            const size_t size = strlen(r->fields[k + 2]) + 1;
            data->classNames[k] = (char *)malloc(size);
            if (!data->classNames[k])
                return outOfMemory(r);
            memcpy(data->classNames[k], r->fields[k + 2], size);
        }
    }
    free(r->fields);
    r->fields = NULL;
    return 0;
}

/* Parses the sample in r->text (its fields counted and right) into row `sample`. */
static int parseSample(reader *r, dataset *data, long sample, int labelled)
{
    char clip[28];
    char *cursor = r->text;
    double *row = data->values + sample * data->features;
    long k;
    const long line = r->number; /* only read when counted; else lineAt counts */
    for (k = 0; k <= data->features; ++k) {
        char *end = cursor, *field;
        long label = 0;
        if (k == data->features && !labelled)
            break;
        while (*end && *end != ',')
            ++end;
        field = trim(cursor, end);
        cursor = end + 1;
        if (k < data->features) {
            if (!parseFinite(field, &row[k]))
                return malformed(r, lineAt(r, r->lineOffset, line), r->lineOffset, k + 1,
                                 "'%s' is not a finite number", shown(field, clip, sizeof clip));
        } else {
            if (!parseLong(field, 0, data->classes - 1, &label))
                return malformed(r, lineAt(r, r->lineOffset, line), r->lineOffset, k + 1,
                                 "'%s' is not a class index from 0 to %d", shown(field, clip, sizeof clip),
                                 (int)(data->classes - 1));
            data->labels[sample] = (int32_t)label;
        }
    }
    return 0;
}

/* Checks the field count of the sample in r->text; in EITHER mode the first
 * sample decides *labelled (-1 until then). */
static int checkFields(reader *r, const dataset *data, enum mode mode, int *labelled, long *firstLine)
{
    const long features = data->features;
    const char *quote = strchr(r->text, '"');
    long count = 1, line;
    const char *p;
    for (p = r->text; *p; ++p)
        count += *p == ',';
    if (quote) {
        long field = 1;
        for (p = r->text; p < quote; ++p)
            field += *p == ',';
        return malformed(r, lineAt(r, r->lineOffset, r->number), r->lineOffset, field,
                         "quotes are only allowed in class names");
    }
    if (mode != EITHER) {
        if (count == features + 1)
            return 0;
        line = lineAt(r, r->lineOffset, r->number);
        return malformed(r, line, r->lineOffset, 0, "%ld field%s; expected %ld values and a class index", count,
                         count == 1 ? "" : "s", features);
    }
    if (*labelled < 0) {
        if (count == features + 1 && data->classes == 0)
            return malformed(r, r->number, r->lineOffset, 0,
                             "%ld fields: %ld values and a class index, but the header names no classes", count,
                             features);
        if (count != features && count != features + 1)
            return malformed(r, r->number, r->lineOffset, 0,
                             "%ld field%s; expected %ld values, then a class index if the rows are labelled",
                             count, count == 1 ? "" : "s", features);
        *labelled = count == features + 1;
        *firstLine = r->number;
        return 0;
    }
    if (count == features + *labelled)
        return 0;
    return malformed(r, r->number, r->lineOffset, 0, "%ld field%s; expected %ld values %s, as in the first sample (line %ld)",
                     count, count == 1 ? "" : "s", features, *labelled ? "and a class index" : "and no class index",
                     *firstLine);
}

static int readRows(reader *r, const request *q, dataset *data, int64_t size)
{
    const long declared = data->declaredRows;
    /* The samples one read may hold: all of them unless a share's are too many. */
    const long held = declared < DATASET_MAX_VALUES / data->features ? declared : DATASET_MAX_VALUES / data->features;
    int64_t stop = INT64_MAX;
    long sample = 0, capacity = 0, firstLine = 0;
    int labelled = q->mode == EITHER ? -1 : 1;
    /* An empty line not yet followed by a sample, in a share. */
    int64_t blankOffset = 0;
    long blankNumber = 0, blanks = 0;
    int code;

    if (q->mode == SHARE) {
        const int64_t start = shareStart(size, q->share, q->shares);
        stop = shareStart(size, q->share + 1, q->shares);
        /* The first line of the range follows the first line end at or after
         * the byte before it: a line starting at `start` exactly is kept. */
        if (position(r) < start && (seekTo(r, start - 1) != 0 || skipLine(r) != 0))
            return lineFailure(r, LINE_READ_ERROR);
    }

    for (;;) {
        int got;
        if (position(r) >= stop && blanks == 0)
            break;
        got = readLine(r);
        if (got == 0)
            break;
        if (got < 0)
            return lineFailure(r, got);
        if (isBlank(r->text)) {
            if (q->mode != SHARE && sample < declared)
                return malformed(r, r->number, r->lineOffset, 0, "empty line where sample %ld of %ld was expected",
                                 sample + 1, declared);
            if (q->mode == SHARE && blanks++ == 0) {
                blankOffset = r->lineOffset;
                blankNumber = r->number;
            }
            continue;
        }
        if (blanks > 0) {
            const long line = lineAt(r, blankOffset, blankNumber);
            if (line < 0)
                return malformed(r, line, blankOffset, 0, "empty line before a later sample");
            return malformed(r, line, blankOffset, 0, "empty line before the sample on line %ld", line + blanks);
        }
        if (sample == declared)
            return malformed(r, lineAt(r, r->lineOffset, r->number), r->lineOffset, 0,
                             "more samples than the %ld the header announces", declared);
        code = checkFields(r, data, q->mode, &labelled, &firstLine);
        if (code != 0)
            return code;
        if (sample == held)
            return malformed(r, lineAt(r, r->lineOffset, r->number), r->lineOffset, 0,
                             "the share holds more than the limit of %ld values; read it in more shares",
                             DATASET_MAX_VALUES);
        if (sample == capacity && (code = reserve(r, data, &capacity, held, labelled)) != 0)
            return code;
        code = parseSample(r, data, sample, labelled);
        if (code != 0)
            return code;
        ++sample;
    }
    if (q->mode != SHARE && sample < declared)
        return malformed(r, r->number + 1, 0, 0, "end of file after %ld of the %ld samples the header announces",
                         sample, declared);
    data->rows = (int32_t)sample;
    return 0;
}

static int readData(const char *path, const request *q, dataset *data, char *message, size_t messageSize)
{
    reader *r;
    struct stat status;
    int code;

    memset(data, 0, sizeof *data);
    r = (reader *)calloc(1, sizeof *r);
    if (!r) {
        say(message, messageSize, "%s: out of memory", path);
        return DATASET_NO_MEMORY;
    }
    r->path = path;
    r->message = message;
    r->messageSize = messageSize;
    r->counted = 1;
    r->file = fopen(path, "rb");
    if (!r->file) {
        say(message, messageSize, "%s: cannot open: %s", path, strerror(errno));
        code = DATASET_CANNOT_READ;
    } else if (fstat(fileno(r->file), &status) != 0) {
        say(message, messageSize, "%s: cannot read: %s", path, strerror(errno));
        code = DATASET_CANNOT_READ;
    } else if (S_ISDIR(status.st_mode)) {
        say(message, messageSize, "%s: is a directory, not a data file", path);
        code = DATASET_CANNOT_READ;
    } else if (q->mode == SHARE && !S_ISREG(status.st_mode)) {
        say(message, messageSize, "%s: not a regular file; a share needs a file of known size", path);
        code = DATASET_CANNOT_READ;
    } else {
        code = readHeader(r, q, data);
        if (code == 0)
            code = readRows(r, q, data, (int64_t)status.st_size);
    }
    if (r->file)
        fclose(r->file);
    free(r->text);
    free(r->fields);
    free(r);
    if (code != 0)
        dataset_free(data);
    return code;
}

int dataset_read(const char *path, dataset *data, char *message, size_t messageSize)
{
    const request q = {LABELLED, 0, 0, 1};
    return readData(path, &q, data, message, messageSize);
}

int dataset_readWithFeatures(const char *path, int32_t features, dataset *data, char *message,
                             size_t messageSize)
{
    const request q = {EITHER, features, 0, 1};
    if (features < 1 || features > DATASET_MAX_FEATURES) {
        memset(data, 0, sizeof *data);
        say(message, messageSize, "dataset_readWithFeatures: %ld features; expected 1 to %ld", (long)features,
            DATASET_MAX_FEATURES);
        return DATASET_BAD_ARGUMENT;
    }
    return readData(path, &q, data, message, messageSize);
}

int dataset_readShare(const char *path, int32_t share, int32_t shares, dataset *data, char *message,
                      size_t messageSize)
{
    const request q = {SHARE, 0, share, shares};
    if (shares < 1 || share < 0 || share >= shares) {
        memset(data, 0, sizeof *data);
        say(message, messageSize, "dataset_readShare: share %ld of %ld; expected 0 <= share < shares",
            (long)share, (long)shares);
        return DATASET_BAD_ARGUMENT;
    }
    return readData(path, &q, data, message, messageSize);
}

void dataset_free(dataset *data)
{
    int32_t k;
    if (data->classNames)
        for (k = 0; k < data->classes; ++k)
            free(data->classNames[k]);
    free(data->classNames);
    free(data->values);
    free(data->labels);
    memset(data, 0, sizeof *data);
}

void dataset_random_seed(dataset_random *random, uint64_t seed)
{
    random->state = seed;
}

uint64_t dataset_random_next(dataset_random *random)
{
    uint64_t z = (random->state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint32_t dataset_random_below(dataset_random *random, uint32_t bound)
{
    /* Accept only draws below the largest multiple of bound. */
    const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    uint64_t draw;
    do
        draw = dataset_random_next(random);
    while (draw >= limit);
    return (uint32_t)(draw % bound);
}

int dataset_assignFolds(const dataset *data, int32_t folds, uint64_t seed, int32_t *fold)
{
    dataset_random random;
    int32_t *members = (int32_t *)malloc((size_t)(data->rows > 0 ? data->rows : 1) * sizeof *members);
    int32_t c, i, turn = 0;
    if (!members)
        return 1;
    dataset_random_seed(&random, seed);
    for (c = 0; c < data->classes; ++c) {
        int32_t n = 0;
        for (i = 0; i < data->rows; ++i)
            if (data->labels[i] == c)
                members[n++] = i;
        /* Fisher-Yates shuffle of the class's samples. */
        for (i = n - 1; i > 0; --i) {
            const int32_t j = (int32_t)dataset_random_below(&random, (uint32_t)i + 1u);
            const int32_t t = members[i];
            members[i] = members[j];
            members[j] = t;
        }
        for (i = 0; i < n; ++i) {
            fold[members[i]] = turn;
            turn = (turn + 1) % folds;
        }
    }
    free(members);
    return 0;
}
