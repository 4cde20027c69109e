/*
 * featureSets.c - building, trimming, checking and printing feature sets.
 */
#include "featureSets.h"

#include "messages.h"

#include <stdlib.h>
#include <string.h>

/* Keeps groups of feature indices in two flat arrays: the size of each set, and the indices of one
   set directly after those of the set before. No offsets are stored, so code that needs the start
   of a set adds up the sizes before it. Sets come from text, from the defaults or from a model;
   they can then be trimmed in place, checked against the memory limits, printed, or copied into
   the library's vector of vectors. The builders zero the structure without freeing what it held,
   so a filled one must be released before it is built again. */
#define SHOWN_IN_FULL 8

/* Zeroing after the release leaves NULL pointers, so a second call frees nothing twice, and a
   count of 0, so loops over the sets do not run. */
void cli_featureSets_free(cli_featureSets *sets)
{
    free(sets->sizes);
    free(sets->indices);
    memset(sets, 0, sizeof *sets);
}

/* Handles one index per turn of the loop. It relies on zeroed sizes and on arrays large enough for
   the text, both provided by cli_featureSets_build, which also frees them when this fails. For
   "0,1;2" the turns store 0 and 1 with sizes[0] = 2, then 2 with sizes[1] = 1, and count ends at
   2. */
static int parse(const char *text, int32_t features, cli_featureSets *sets)
{
    const char *p = text;
    int32_t total = 0;
    for (;;) {
        char *end = NULL;
        long index;
        /* total covers the finished sets and the open one, whose size so far is sizes[count]; the
           difference is where the open set starts in indices. */
        const int32_t first = total - sets->sizes[sets->count];
        int32_t j;
        while (*p == ' ')
            ++p;
        index = strtol(p, &end, 10);
        /* end == p means that strtol found no number, as in an empty text or after a trailing
           comma. The sign is tested by hand because strtol itself would accept "+3". */
        if (end == p || *p == '-' || *p == '+' || index >= features) {
            cli_error("--sets \"%s\": expected feature indices from 0 to %ld at '%s'", text,
                      (long)features - 1, p);
            return CLI_EXIT_BAD_INPUT;
        }
        /* Only the open set is searched, so "0,1;1,2" passes while "0,1,0" is refused. */
        for (j = first; j < total; ++j)
            if (sets->indices[j] == (uint32_t)index) {
                cli_error("--sets \"%s\": feature %ld twice in one set", text, index);
                return CLI_EXIT_BAD_INPUT;
            }
        sets->indices[total++] = (uint32_t)index;
        ++sets->sizes[sets->count];
        p = end;
        while (*p == ' ')
            ++p;
        /* A comma leaves count alone, so the next index joins the same set; whatever else follows
           an index closes the set below. */
        if (*p == ',') {
            ++p;
            continue;
        }
        ++sets->count;
        if (*p == ';') {
            ++p;
            continue;
        }
        if (*p == '\0')
            return CLI_EXIT_OK;
        cli_error("--sets \"%s\": unexpected '%c'", text, *p);
        return CLI_EXIT_BAD_INPUT;
    }
}

/* On failure the arrays are already released and the sets zeroed, so the caller has nothing to
   free. */
int cli_featureSets_build(const char *text, int naive, int32_t features, cli_featureSets *sets)
{
    /* A text of n characters holds at most n / 2 + 1 indices and sets. */
    const size_t capacity = text ? strlen(text) / 2 + 1 : (size_t)features;
    int32_t k;
    int code;
    memset(sets, 0, sizeof *sets);
    /* The sizes must start at zero because parse counts them up in place and reads the size of a
       set before its first index is stored. */
    sets->sizes = (int32_t *)calloc(capacity, sizeof *sets->sizes);
    sets->indices = (uint32_t *)malloc(capacity * sizeof *sets->indices);
    if (!sets->sizes || !sets->indices) {
        cli_featureSets_free(sets);
        return cli_outOfMemory();
    }
    if (text) {
        code = parse(text, features, sets);
        if (code != CLI_EXIT_OK)
            cli_featureSets_free(sets);
        return code;
    }
    for (k = 0; k < features; ++k)
        sets->indices[k] = (uint32_t)k;
    /* The indices 0, 1, 2, ... serve both defaults; only the sizes differ. Three features give
       sizes 1, 1, 1 when naive, else the single size 3. */
    if (naive) {
        sets->count = features;
        for (k = 0; k < features; ++k)
            sets->sizes[k] = 1;
    } else {
        sets->count = 1;
        sets->sizes[0] = features;
    }
    return CLI_EXIT_OK;
}

/* Compacts both arrays in place. The write positions to and kept never pass the read positions
   from and k, so nothing unread is overwritten. With sets {0,1}, {2}, {1,3} and features 1 and 2
   left out, indices become 0, 3, sizes become 1, 1, and 2 is returned. leave needs an entry for
   each index that occurs in the sets. */
int32_t cli_featureSets_leaveOut(cli_featureSets *sets, const uint8_t *leave)
{
    int32_t k, j, from = 0, to = 0, kept = 0;
    for (k = 0; k < sets->count; ++k) {
        int32_t size = 0;
        for (j = 0; j < sets->sizes[k]; ++j, ++from)
            if (!leave[sets->indices[from]]) {
                sets->indices[to++] = sets->indices[from];
                ++size;
            }
        if (size > 0)
            sets->sizes[kept++] = size;
    }
    sets->count = kept;
    return kept;
}

int32_t cli_featureSets_largest(const cli_featureSets *sets)
{
    int32_t k, largest = 0;
    for (k = 0; k < sets->count; ++k)
        if (sets->sizes[k] > largest)
            largest = sets->sizes[k];
    return largest;
}

int32_t cli_featureSets_width(const cli_featureSets *sets)
{
    int32_t k, total = 0, width = 0;
    for (k = 0; k < sets->count; ++k)
        total += sets->sizes[k];
    for (k = 0; k < total; ++k)
        if ((int32_t)sets->indices[k] + 1 > width)
            width = (int32_t)sets->indices[k] + 1;
    return width;
}

/* Works in double because the byte counts can exceed 32 bits. One set of 10000 features costs
   1.6e9 bytes per class: 5 classes need 8.0e9 and pass the limit of 8589934592, 6 need 9.6e9 and
   are refused. */
int cli_featureSets_checkMemory(const cli_featureSets *sets, int32_t classes)
{
    double total = 0.0;
    char text[32];
    int32_t k;
    for (k = 0; k < sets->count; ++k) {
        const double s = (double)sets->sizes[k];
        if (sets->sizes[k] > CLI_MAX_SET_FEATURES) {
            /* The message names the covariance alone, 8 bytes per entry, whereas the total below
               counts 16 for the covariance and its inverse. */
            cli_formatBytes(8.0 * s * s, text, sizeof text);
            if (sets->count == 1)
                cli_error("one joint set of %ld features needs a %ld x %ld covariance (%s) per "
                          "class, beyond the %d features a set may hold; use --naive or --sets",
                          (long)sets->sizes[k], (long)sets->sizes[k], (long)sets->sizes[k], text,
                          CLI_MAX_SET_FEATURES);
            else
                cli_error("feature set %ld of %ld features needs a %ld x %ld covariance (%s) per "
                          "class, beyond the %d features a set may hold; use smaller --sets",
                          (long)k + 1, (long)sets->sizes[k], (long)sets->sizes[k],
                          (long)sets->sizes[k], text, CLI_MAX_SET_FEATURES);
            return CLI_EXIT_BAD_INPUT;
        }
        total += 16.0 * s * s;
    }
    total *= (double)classes;
    if (total > CLI_MAX_MODEL_BYTES) {
        cli_formatBytes(total, text, sizeof text);
        cli_error("the models of %ld class%s need %s (a covariance and its inverse per class and "
                  "feature set), more than the limit of 8 GiB; use --naive or smaller --sets",
                  (long)classes, classes == 1 ? "" : "es", text);
        return CLI_EXIT_BAD_INPUT;
    }
    return CLI_EXIT_OK;
}

/* at follows the start of each set in the flat indices. A failure part way destructs the whole
   vector, so the caller must destruct it only after success. */
int32_t cli_featureSets_toVector(const cli_featureSets *sets, cstd_vector_vector32 *vector)
{
    cstd_vector32 *set = NULL;
    int32_t k, at = 0, status = cstd_vector_vector32_construct(vector, sets->count);
    if (status < 0)
        return status;
    status = cstd_vector_vector32_getBegin(vector, &set);
    for (k = 0; status >= 0 && k < sets->count; ++k) {
        status = cstd_vector32_assignElements(&set[k], sets->indices + at, sets->sizes[k]);
        at += sets->sizes[k];
    }
    if (status < 0)
        cstd_vector_vector32_destruct(vector);
    return status;
}

/* Goes over the model's sets twice: first to add up their sizes, so that each array is allocated
   once, then to copy the indices. count is set last, after everything was read. */
int cli_featureSets_fromModel(const cmath_categoryModelBayesian *model, cli_featureSets *sets)
{
    const cstd_vector32 *set = NULL;
    int32_t count = 0, k, total = 0, status;
    memset(sets, 0, sizeof *sets);
    status = cstd_vector_vector32_getSize(&model->dependentFeatureSets, &count);
    if (status >= 0)
        status = cstd_vector_vector32_getBeginConst(&model->dependentFeatureSets, &set);
    for (k = 0; status >= 0 && k < count; ++k) {
        int32_t size = 0;
        status = cstd_vector32_getSize(&set[k], &size);
        total += size;
    }
    if (status < 0)
        return cli_reportFailure(status, "reading the feature sets of a model");
    /* At least one element is requested, since malloc(0) may return NULL and would then be taken
       for a lack of memory. */
    sets->sizes = (int32_t *)malloc((size_t)(count > 0 ? count : 1) * sizeof *sets->sizes);
    sets->indices = (uint32_t *)malloc((size_t)(total > 0 ? total : 1) * sizeof *sets->indices);
    if (!sets->sizes || !sets->indices) {
        cli_featureSets_free(sets);
        return cli_outOfMemory();
    }
    for (total = 0, k = 0; status >= 0 && k < count; ++k) {
        const uint32_t *indices = NULL;
        status = cstd_vector32_getSize(&set[k], &sets->sizes[k]);
        if (status >= 0 && sets->sizes[k] > 0)
            status = cstd_vector32_getBeginConst(&set[k], &indices);
        if (status >= 0 && sets->sizes[k] > 0)
            memcpy(sets->indices + total, indices, (size_t)sets->sizes[k] * sizeof *indices);
        total += sets->sizes[k];
    }
    if (status < 0) {
        cli_featureSets_free(sets);
        return cli_reportFailure(status, "reading the feature sets of a model");
    }
    sets->count = count;
    return CLI_EXIT_OK;
}

static void printSet(FILE *out, const uint32_t *indices, int32_t size)
{
    int32_t j, run = 1;
    /* run stays 1 only while each index is its predecessor plus one: 4,5,6 is a run, but 4,6,7 and
       6,5,4 are not. Only sets too long to show in full make use of it. */
    for (j = 1; j < size && run; ++j)
        run = indices[j] == indices[j - 1] + 1;
    if (size <= SHOWN_IN_FULL) {
        fputc('{', out);
        for (j = 0; j < size; ++j)
            fprintf(out, "%s%lu", j ? "," : "", (unsigned long)indices[j]);
        fputc('}', out);
    } else if (run) {
        fprintf(out, "{%lu..%lu}", (unsigned long)indices[0], (unsigned long)indices[size - 1]);
    } else {
        fprintf(out, "{%lu,%lu,%lu,...,%lu (%ld features)}", (unsigned long)indices[0],
                (unsigned long)indices[1], (unsigned long)indices[2],
                (unsigned long)indices[size - 1], (long)size);
    }
}

void cli_featureSets_print(FILE *out, const cli_featureSets *sets)
{
    int32_t k, at = 0;
    const int shortened = sets->count > SHOWN_IN_FULL;
    for (k = 0; k < sets->count; ++k) {
        /* Ten sets print as the first three, "...", the tenth and "(10 sets)". */
        if (!shortened || k < 3 || k == sets->count - 1) {
            fputs(k ? " " : "", out);
            printSet(out, sets->indices + at, sets->sizes[k]);
        } else if (k == 3) {
            fputs(" ...", out);
        }
        /* Sets that are not printed must be stepped over too, or the last one would show the
           indices of another. */
        at += sets->sizes[k];
    }
    if (shortened)
        fprintf(out, " (%ld sets)", (long)sets->count);
}

void cli_formatFeatureList(char *text, size_t size, const int32_t *indices, int32_t count)
{
    size_t used = 0;
    int32_t k;
    if (size == 0)
        return;
    /* Gives an empty string for an empty list, where the loop below writes nothing. */
    text[0] = '\0';
    if (count > SHOWN_IN_FULL) {
        snprintf(text, size, "%ld, %ld, %ld, ..., %ld (%ld features)", (long)indices[0],
                 (long)indices[1], (long)indices[2], (long)indices[count - 1], (long)count);
        return;
    }
    for (k = 0; k < count && used < size; ++k) {
        const int n = snprintf(text + used, size - used, "%s%ld", k ? ", " : "", (long)indices[k]);
        if (n < 0)
            return;
        /* snprintf returns the length it wanted to write, so used can pass size, which ends the
           loop with the text cut but terminated. With size 8 and the indices 10, 20, 30, used goes
           2, 6, 10 and the text is "10, 20,". */
        used += (size_t)n;
    }
}
