/*
 * predictions.c - writing the predictions CSV.
 */
#include "predictions.h"

#include <string.h>

/* Writes the predictions as CSV, passing each class name through the field writer, which adds
   quotes only where needed. Stream errors are not checked call by call: they stick to the stream
   and are read with ferror. */
void cli_writeCsvField(FILE *out, const char *text)
{
    const size_t length = strlen(text);
    const char *p;
    const int quoted = strpbrk(text, ",\"\r\n") != NULL ||
                       (length > 0 && (text[0] == ' ' || text[0] == '\t' ||
                                       text[length - 1] == ' ' || text[length - 1] == '\t'));
    if (!quoted) {
        fputs(text, out);
        return;
    }
    fputc('"', out);
    for (p = text; *p; ++p) {
        /* A quote inside a quoted field is doubled: a"b becomes "a""b". */
        if (*p == '"')
            fputc('"', out);
        fputc(*p, out);
    }
    fputc('"', out);
}

int cli_writePredictions(FILE *out, char *const *classNames, int32_t classes,
                         const double *probabilities, const int32_t *best, int32_t rows)
{
    int32_t i, c;
    fputs("class", out);
    for (c = 0; c < classes; ++c) {
        fputc(',', out);
        cli_writeCsvField(out, classNames[c]);
    }
    fputc('\n', out);
    for (i = 0; i < rows && !ferror(out); ++i) {
        cli_writeCsvField(out, classNames[best[i]]);
        /* Row-major: with 3 classes, row 2 starts at element 6. */
        for (c = 0; c < classes; ++c)
            fprintf(out, ",%.17g", probabilities[(size_t)i * (size_t)classes + (size_t)c]);
        fputc('\n', out);
    }
    return ferror(out) != 0;
}
