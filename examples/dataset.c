/*
 * dataset.c - reading the examples' labelled CSV files, stratified folds and
 * the random generator. Every malformed input ends in a message naming the
 * line, never in undefined behaviour: lines of any length are read into a
 * growing buffer and every count is checked before it sizes an allocation.
 */
#include "dataset.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Bounds that keep every allocation of a hostile header reasonable. */
#define DATASET_MAX_ROWS 10000000L
#define DATASET_MAX_FEATURES 100000L
#define DATASET_MAX_VALUES 50000000L

/* One buffer serves every line: readLine overwrites it, so field pointers into text hold only
   until the next call, and class names have to be copied out. file and text are released by fail
   or at the end of dataset_read. */
typedef struct lineReader {
    FILE *file;
    char *text;
    size_t capacity;
    long number; /* 1-based number of the line in text */
} lineReader;

/* Reads the next line without its end-of-line characters.
 * Returns 1 for a line, 0 at end of file, -1 on a read error, -2 out of memory. */
static int readLine(lineReader *reader)
{
    size_t length = 0;
    int c;
    int any = 0;
    while ((c = fgetc(reader->file)) != EOF) {
        any = 1;
        if (c == '\n')
            break;
        /* Grows while a byte is still free for the terminator: with 256 bytes, the character at
           index 255 already triggers the doubling to 512. */
        if (length + 1 >= reader->capacity) {
            size_t grown = reader->capacity ? reader->capacity * 2 : 256;
            char *text = (char *)realloc(reader->text, grown);
            if (!text)
                return -2;
            reader->text = text;
            reader->capacity = grown;
        }
        reader->text[length++] = (char)c;
    }
    /* A read error is checked first, so the part of a line read before it is not handed out as a
       line. A last line without a newline still counts, as any is set. */
    if (ferror(reader->file))
        return -1;
    if (!any)
        return 0;
    if (!reader->text) {
        reader->text = (char *)malloc(1);
        if (!reader->text)
            return -2;
        reader->capacity = 1;
    }
    if (length > 0 && reader->text[length - 1] == '\r')
        --length;
    reader->text[length] = '\0';
    ++reader->number;
    return 1;
}

#if defined(__GNUC__)
static void say(char *message, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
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

static int isBlank(const char *text)
{
    for (; *text; ++text)
        if (!isspace((unsigned char)*text))
            return 0;
    return 1;
}

/* Splits text in place at the commas; fields[k] receives field k, trimmed.
 * Returns the number of fields (at most limit are stored; the count goes on). */
static long splitFields(char *text, char **fields, long limit)
{
    long count = 0;
    char *start = text;
    for (;;) {
        char *end = start;
        while (*end && *end != ',')
            ++end;
        {
            /* Remembered before the terminator is written, as afterwards the end of the text could
               not be told from the end of a field. */
            const int last = (*end == '\0');
            char *tail = end;
            *end = '\0';
            /* Trimming moves start forward and shortens the tail, without copying: " 5.1, 3.5 ,0"
               yields 5.1, 3.5 and 0. A field of blanks becomes empty, and an empty text counts as
               one empty field. */
            while (*start && isspace((unsigned char)*start))
                ++start;
            while (tail > start && isspace((unsigned char)tail[-1]))
                *--tail = '\0';
            if (count < limit)
                fields[count] = start;
            ++count;
            if (last)
                return count;
        }
        start = end + 1;
    }
}

/* Shows at most 24 characters of a field in a message. */
static const char *shown(const char *field, char *buffer, size_t size)
{
    /* With the 28-byte buffer of dataset_read, 27 characters still fit and are shown whole; a
       longer field is cut to 24 plus three dots. size must be 4 or more. */
    if (strlen(field) + 1 <= size)
        return field;
    memcpy(buffer, field, size - 4);
    strcpy(buffer + size - 4, "...");
    return buffer;
}

/* Accepts a field only if all of it is a decimal number from low to high; value is left alone
   otherwise. strtol tells an overflow from a genuine extreme value only through errno, hence the
   reset before the call. For text without digits, end stays at the first character and the check
   on *end refuses it. */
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

/* strtod also reads "nan" and "inf" and turns an overflow such as 1e999 into infinity; isfinite
   refuses them all. A number too small for double is accepted as strtod returns it. */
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

/* Common exit for errors after the file is open: releases everything held so far and returns code,
   so that dataset_read can return its result directly. fields may be NULL, and data is zeroed by
   dataset_free. */
static int fail(int code, lineReader *reader, dataset *data, char **fields)
{
    free(fields);
    free(reader->text);
    if (reader->file)
        fclose(reader->file);
    dataset_free(data);
    return code;
}

/* Reads the header, then the samples. Returns 0 on success, 1 if the file cannot be opened or
   read, 2 for malformed content and 3 when memory runs out. After a failure data is all zero and
   owns nothing; after success the caller releases it with dataset_free. */
int dataset_read(const char *path, dataset *data, char *message, size_t messageSize)
{
    lineReader reader = {NULL, NULL, 0, 0};
    char **fields = NULL;
    char clip[28];
    long rows = 0, features = 0, count, k, sample = 0, capacity = 0;
    int got;

    memset(data, 0, sizeof *data);
    reader.file = fopen(path, "rb");
    if (!reader.file) {
        say(message, messageSize, "%s: cannot open: %s", path, strerror(errno));
        return 1;
    }

    /* Header: rows, features and at least two class names. */
    got = readLine(&reader);
    if (got < 0) {
        say(message, messageSize, "%s: %s", path, got == -2 ? "out of memory" : "read error");
        return fail(got == -2 ? 3 : 1, &reader, data, fields);
    }
    if (got == 0) {
        say(message, messageSize, "%s:1: empty file; expected the header 'rows,features,class names...'", path);
        return fail(2, &reader, data, fields);
    }
    /* The mark would otherwise become part of the first field, which parseLong then refuses; the +
       1 moves the terminator along. */
    if (strncmp(reader.text, "\xEF\xBB\xBF", 3) == 0) /* a UTF-8 byte order mark */
        memmove(reader.text, reader.text + 3, strlen(reader.text + 3) + 1);
    count = 1;
    for (k = 0; reader.text[k]; ++k)
        count += reader.text[k] == ',';
    fields = (char **)malloc((size_t)count * sizeof *fields);
    if (!fields) {
        say(message, messageSize, "%s: out of memory", path);
        return fail(3, &reader, data, fields);
    }
    count = splitFields(reader.text, fields, count);
    if (count < 4) {
        say(message, messageSize,
            "%s:1: header has %ld field%s; expected 'rows,features,' and at least two class names",
            path, count, count == 1 ? "" : "s");
        return fail(2, &reader, data, fields);
    }
    if (!parseLong(fields[0], 1, DATASET_MAX_ROWS, &rows)) {
        say(message, messageSize, "%s:1, field 1: '%s' is not a number of rows from 1 to %ld", path,
            shown(fields[0], clip, sizeof clip), DATASET_MAX_ROWS);
        return fail(2, &reader, data, fields);
    }
    if (!parseLong(fields[1], 1, DATASET_MAX_FEATURES, &features)) {
        say(message, messageSize, "%s:1, field 2: '%s' is not a number of features from 1 to %ld", path,
            shown(fields[1], clip, sizeof clip), DATASET_MAX_FEATURES);
        return fail(2, &reader, data, fields);
    }
    if (rows * features > DATASET_MAX_VALUES) {
        say(message, messageSize, "%s:1: %ld rows of %ld features exceed the limit of %ld values", path,
            rows, features, DATASET_MAX_VALUES);
        return fail(2, &reader, data, fields);
    }
    data->classes = (int32_t)(count - 2);
    data->rows = (int32_t)rows;
    data->features = (int32_t)features;
    /* Zeroed, so that after a failure halfway through the names dataset_free passes NULL to free
       for those not yet copied. */
    data->classNames = (char **)calloc((size_t)data->classes, sizeof *data->classNames);
    /* Storage grows with the samples actually read, not with the header's claim. */
    capacity = rows < 1024 ? rows : 1024;
    data->values = (double *)malloc((size_t)(capacity * features) * sizeof *data->values);
    data->labels = (int32_t *)malloc((size_t)capacity * sizeof *data->labels);
    if (!data->classNames || !data->values || !data->labels) {
        say(message, messageSize, "%s: out of memory", path);
        return fail(3, &reader, data, fields);
    }
    for (k = 0; k < data->classes; ++k) {
        const char *name = fields[k + 2];
        if (*name == '\0') {
            say(message, messageSize, "%s:1, field %ld: empty class name", path, k + 3);
            return fail(2, &reader, data, fields);
        }
        data->classNames[k] = (char *)malloc(strlen(name) + 1);
        if (!data->classNames[k]) {
            say(message, messageSize, "%s: out of memory", path);
            return fail(3, &reader, data, fields);
        }
        strcpy(data->classNames[k], name);
    }
    free(fields);
    fields = (char **)malloc((size_t)(features + 1) * sizeof *fields);
    if (!fields) {
        say(message, messageSize, "%s: out of memory", path);
        return fail(3, &reader, data, fields);
    }

    /* Samples: exactly `rows` lines of `features` numbers and a class index. */
    while ((got = readLine(&reader)) == 1) {
        double *row;
        long label = 0;
        /* Once all samples are in, blank lines are tolerated up to the end of the file; before
           that, a blank line is an error. */
        if (sample == rows) {
            if (isBlank(reader.text))
                continue;
            say(message, messageSize, "%s:%ld: more samples than the %ld the header announces", path,
                reader.number, rows);
            return fail(2, &reader, data, fields);
        }
        if (isBlank(reader.text)) {
            say(message, messageSize, "%s:%ld: empty line where sample %ld of %ld was expected", path,
                reader.number, sample + 1, rows);
            return fail(2, &reader, data, fields);
        }
        count = splitFields(reader.text, fields, features + 1);
        if (count != features + 1) {
            say(message, messageSize, "%s:%ld: %ld field%s; expected %ld values and a class index", path,
                reader.number, count, count == 1 ? "" : "s", features);
            return fail(2, &reader, data, fields);
        }
        /* Doubles up to the announced count: for 3000 rows the capacity goes 1024, 2048, 3000. A
           successful realloc has given up the old values, so the new pointer is stored even if the
           labels then fail; otherwise dataset_free would release a stale one. */
        if (sample == capacity) {
            const long grown = capacity * 2 < rows ? capacity * 2 : rows;
            double *values = (double *)realloc(data->values, (size_t)(grown * features) * sizeof *values);
            int32_t *labels = values ? (int32_t *)realloc(data->labels, (size_t)grown * sizeof *labels) : NULL;
            if (values)
                data->values = values;
            if (!values || !labels) {
                say(message, messageSize, "%s: out of memory", path);
                return fail(3, &reader, data, fields);
            }
            data->labels = labels;
            capacity = grown;
        }
        row = data->values + sample * features;
        for (k = 0; k < features; ++k) {
            if (!parseFinite(fields[k], &row[k])) {
                say(message, messageSize, "%s:%ld, field %ld: '%s' is not a finite number", path,
                    reader.number, k + 1, shown(fields[k], clip, sizeof clip));
                return fail(2, &reader, data, fields);
            }
        }
        if (!parseLong(fields[features], 0, data->classes - 1, &label)) {
            say(message, messageSize, "%s:%ld, field %ld: '%s' is not a class index from 0 to %d", path,
                reader.number, features + 1, shown(fields[features], clip, sizeof clip),
                (int)(data->classes - 1));
            return fail(2, &reader, data, fields);
        }
        data->labels[sample++] = (int32_t)label;
    }
    if (got < 0) {
        say(message, messageSize, "%s: %s", path, got == -2 ? "out of memory" : "read error");
        return fail(got == -2 ? 3 : 1, &reader, data, fields);
    }
    if (sample < rows) {
        say(message, messageSize, "%s:%ld: end of file after %ld of the %ld samples the header announces",
            path, reader.number + 1, sample, rows);
        return fail(2, &reader, data, fields);
    }
    free(fields);
    free(reader.text);
    fclose(reader.file);
    return 0;
}

/* Works on a partly filled record, as free accepts NULL; the final memset clears the pointers, so
   that a repeated call frees nothing twice. */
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

/* The state advances by an odd constant, so it runs through all 2^64 values before repeating; the
   shifts and multiplications then scramble it into the output. Equal seeds give equal sequences. */
uint64_t dataset_random_next(dataset_random *random)
{
    uint64_t z = (random->state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/* Draws evenly from 0 to bound - 1; bound must not be 0. With bound 10, UINT64_MAX % 10 is 5, so
   the 6 highest draws are rejected and each remainder keeps equally many draws; a plain modulo
   would favour the small ones. */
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

/* Each class is shuffled and dealt out to the folds in turn. turn runs on from class to class, so
   class counts and overall fold sizes differ by at most 1 between folds: with 3 folds, a class of
   5 gets folds 0, 1, 2, 0, 1 and the next class starts at 2. folds must be positive and fold must
   have room for every row; the result is 1 when memory runs out, else 0. */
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
            /* j is drawn from 0 to i inclusive; leaving out i would make some orders impossible. */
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
