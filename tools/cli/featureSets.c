/*
 * featureSets.c - parsing and printing feature sets.
 */
#include "featureSets.h"

#include "messages.h"

#include <stdlib.h>
#include <string.h>

#define SHOWN_IN_FULL 8

void cli_featureSets_free(cli_featureSets *sets)
{
    free(sets->sizes);
    free(sets->indices);
    memset(sets, 0, sizeof *sets);
}

static int parse(const char *text, int32_t features, cli_featureSets *sets)
{
    const char *p = text;
    int32_t total = 0;
    for (;;) {
        char *end = NULL;
        long index;
        const int32_t first = total - sets->sizes[sets->count];
        int32_t j;
        while (*p == ' ')
            ++p;
        index = strtol(p, &end, 10);
        if (end == p || *p == '-' || *p == '+' || index >= features) {
            cli_error("--sets \"%s\": expected feature indices from 0 to %ld at '%s'", text,
                      (long)features - 1, p);
            return CLI_EXIT_BAD_INPUT;
        }
        for (j = first; j < total; ++j)
            if (sets->indices[j] == (int32_t)index) {
                cli_error("--sets \"%s\": feature %ld twice in one set", text, index);
                return CLI_EXIT_BAD_INPUT;
            }
        sets->indices[total++] = (int32_t)index;
        ++sets->sizes[sets->count];
        p = end;
        while (*p == ' ')
            ++p;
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

int cli_featureSets_parse(const char *text, int32_t features, cli_featureSets *sets)
{
    /* A text of n characters holds at most n / 2 + 1 indices and sets. */
    const size_t capacity = strlen(text) / 2 + 1;
    int code;
    memset(sets, 0, sizeof *sets);
    sets->sizes = (int32_t *)calloc(capacity, sizeof *sets->sizes);
    sets->indices = (int32_t *)malloc(capacity * sizeof *sets->indices);
    if (!sets->sizes || !sets->indices) {
        cli_featureSets_free(sets);
        return cli_outOfMemory();
    }
    code = parse(text, features, sets);
    if (code != CLI_EXIT_OK)
        cli_featureSets_free(sets);
    return code;
}

int cli_featureSets_fromVector(const cstd_vector_vector32 *vector, cli_featureSets *sets)
{
    const cstd_vector32 *set = NULL;
    int32_t count = 0, k, total = 0, status;
    memset(sets, 0, sizeof *sets);
    status = cstd_vector_vector32_getSize(vector, &count);
    if (status >= 0 && count > 0)
        status = cstd_vector_vector32_getBeginConst(vector, &set);
    for (k = 0; status >= 0 && k < count; ++k) {
        int32_t size = 0;
        status = cstd_vector32_getSize(&set[k], &size);
        total += size;
    }
    if (status < 0)
        return cli_reportFailure(status, "reading the feature sets");
    sets->sizes = (int32_t *)malloc((size_t)(count > 0 ? count : 1) * sizeof *sets->sizes);
    sets->indices = (int32_t *)malloc((size_t)(total > 0 ? total : 1) * sizeof *sets->indices);
    if (!sets->sizes || !sets->indices) {
        cli_featureSets_free(sets);
        return cli_outOfMemory();
    }
    for (total = 0, k = 0; status >= 0 && k < count; ++k) {
        const uint32_t *indices = NULL;
        int32_t j;
        status = cstd_vector32_getSize(&set[k], &sets->sizes[k]);
        if (status >= 0 && sets->sizes[k] > 0)
            status = cstd_vector32_getBeginConst(&set[k], &indices);
        for (j = 0; status >= 0 && j < sets->sizes[k]; ++j)
            sets->indices[total + j] = (int32_t)indices[j];
        total += sets->sizes[k];
    }
    if (status < 0) {
        cli_featureSets_free(sets);
        return cli_reportFailure(status, "reading the feature sets");
    }
    sets->count = count;
    return CLI_EXIT_OK;
}

static void printSet(FILE *out, const int32_t *indices, int32_t size)
{
    int32_t j, run = 1;
    for (j = 1; j < size && run; ++j)
        run = indices[j] == indices[j - 1] + 1;
    if (size <= SHOWN_IN_FULL) {
        fputc('{', out);
        for (j = 0; j < size; ++j)
            fprintf(out, "%s%ld", j ? "," : "", (long)indices[j]);
        fputc('}', out);
    } else if (run) {
        fprintf(out, "{%ld..%ld}", (long)indices[0], (long)indices[size - 1]);
    } else {
        fprintf(out, "{%ld,%ld,%ld,...,%ld (%ld features)}", (long)indices[0], (long)indices[1],
                (long)indices[2], (long)indices[size - 1], (long)size);
    }
}

void cli_featureSets_print(FILE *out, const cli_featureSets *sets)
{
    int32_t k, at = 0;
    const int shortened = sets->count > SHOWN_IN_FULL;
    for (k = 0; k < sets->count; ++k) {
        if (!shortened || k < 3 || k == sets->count - 1) {
            fputs(k ? " " : "", out);
            printSet(out, sets->indices + at, sets->sizes[k]);
        } else if (k == 3) {
            fputs(" ...", out);
        }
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
        used += (size_t)n;
    }
}
