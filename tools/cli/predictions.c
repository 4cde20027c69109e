/*
 * predictions.c - formatting the predictions CSV.
 */
#include "predictions.h"

#include "numbers.h"

#include <stdlib.h>
#include <string.h>

int cli_text_reserve(cli_text *text, size_t more)
{
    size_t grown;
    char *bytes;
    if (text->used + more <= text->capacity)
        return 0;
    grown = text->capacity ? text->capacity : 4096;
    while (grown < text->used + more)
        grown *= 2;
    bytes = (char *)realloc(text->bytes, grown);
    if (!bytes)
        return 1;
    text->bytes = bytes;
    text->capacity = grown;
    return 0;
}

void cli_text_free(cli_text *text)
{
    free(text->bytes);
    memset(text, 0, sizeof *text);
}

int cli_text_csvField(cli_text *text, const char *name)
{
    const size_t length = strlen(name);
    const int quoted = strpbrk(name, ",\"\r\n") != NULL ||
                       (length > 0 && (name[0] == ' ' || name[0] == '\t' || name[length - 1] == ' ' ||
                                       name[length - 1] == '\t'));
    const char *p;
    if (cli_text_reserve(text, 2 * length + 2))
        return 1;
    if (!quoted) {
        memcpy(text->bytes + text->used, name, length);
        text->used += length;
        return 0;
    }
    text->bytes[text->used++] = '"';
    for (p = name; *p; ++p) {
        if (*p == '"')
            text->bytes[text->used++] = '"';
        text->bytes[text->used++] = *p;
    }
    text->bytes[text->used++] = '"';
    return 0;
}

int cli_text_predictionsHeader(cli_text *text, const cli_text *fields, int32_t classes)
{
    int32_t c;
    if (cli_text_reserve(text, 5))
        return 1;
    memcpy(text->bytes + text->used, "class", 5);
    text->used += 5;
    for (c = 0; c < classes; ++c) {
        if (cli_text_reserve(text, fields[c].used + 2))
            return 1;
        text->bytes[text->used++] = ',';
        if (fields[c].used > 0)
            memcpy(text->bytes + text->used, fields[c].bytes, fields[c].used);
        text->used += fields[c].used;
    }
    text->bytes[text->used++] = '\n';
    return 0;
}

int cli_text_predictions(cli_text *text, const cli_text *fields, int32_t classes, const double *probabilities,
                         const int32_t *best, int32_t rows)
{
    int32_t i, c;
    for (i = 0; i < rows; ++i) {
        const cli_text *name = &fields[best[i]];
        const double *p = probabilities + (size_t)i * (size_t)classes;
        char *at;
        if (cli_text_reserve(text, name->used + (size_t)classes * (DATA_NUMBER_TEXT + 1) + 1))
            return 1;
        at = text->bytes + text->used;
        if (name->used > 0)
            memcpy(at, name->bytes, name->used);
        at += name->used;
        for (c = 0; c < classes; ++c) {
            *at++ = ',';
            at += data_formatNumber(p[c], at);
        }
        *at++ = '\n';
        text->used = (size_t)(at - text->bytes);
    }
    return 0;
}
