/*
 * messages.c - errors, notes, status names and advice.
 */
#include "messages.h"

#include <mthb/mthb.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

const char *cli_programName = "mthb-classify";
FILE *cli_messageStream = NULL;

FILE *cli_messageOutput(void)
{
    return cli_messageStream ? cli_messageStream : stderr;
}

int cli_isTerminal(FILE *out)
{
    return out && isatty(fileno(out));
}

/* The length of the UTF-8 sequence at p (1 to 4) and its code point, or 0
 * when the bytes there are no valid sequence. */
static int utf8Sequence(const unsigned char *p, unsigned long *code)
{
    int length, k;
    if (p[0] < 0x80) {
        *code = p[0];
        return 1;
    }
    if (p[0] >= 0xC2 && p[0] <= 0xDF)
        length = 2;
    else if (p[0] >= 0xE0 && p[0] <= 0xEF)
        length = 3;
    else if (p[0] >= 0xF0 && p[0] <= 0xF4)
        length = 4;
    else
        return 0;
    *code = p[0] & (0x7Fu >> length);
    for (k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        *code = *code << 6 | (p[k] & 0x3Fu);
    }
    /* Overlong forms, surrogates and beyond U+10FFFF are not UTF-8. */
    if ((length == 3 && *code < 0x800) || (length == 4 && (*code < 0x10000 || *code > 0x10FFFF)) ||
        (*code >= 0xD800 && *code <= 0xDFFF))
        return 0;
    return length;
}

/* The text that stands for the character at p, into shown (at least 12
 * bytes, not terminated); the bytes it takes from p in *taken. Returns the
 * length of shown. */
static size_t escapeOne(const unsigned char *p, char *shown, int *taken)
{
    unsigned long code = 0;
    const int length = utf8Sequence(p, &code);
    if (length == 0 || code < 0x20 || code == 0x7F) {
        *taken = 1;
        return (size_t)snprintf(shown, 12, "\\x%02X", (unsigned)*p);
    }
    *taken = length;
    if ((code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069))
        return (size_t)snprintf(shown, 12, "\\u%04lX", code);
    memcpy(shown, p, (size_t)length);
    return (size_t)length;
}

void cli_writeEscaped(FILE *out, const char *text)
{
    const unsigned char *p = (const unsigned char *)text;
    while (*p) {
        char shown[12];
        int taken = 0;
        const size_t length = escapeOne(p, shown, &taken);
        fwrite(shown, 1, length, out);
        p += taken;
    }
}

const char *cli_nameFor(FILE *out, const char *name, char *buffer, size_t size)
{
    const unsigned char *p = (const unsigned char *)name;
    size_t used = 0;
    if (!cli_isTerminal(out) || size == 0)
        return name;
    while (*p) {
        char shown[12];
        int taken = 0;
        const size_t length = escapeOne(p, shown, &taken);
        if (used + length + 1 > size)
            break;
        memcpy(buffer + used, shown, length);
        used += length;
        p += taken;
    }
    buffer[used] = '\0';
    return buffer;
}

void cli_printName(FILE *out, const char *name)
{
    if (cli_isTerminal(out))
        cli_writeEscaped(out, name);
    else
        fputs(name, out);
}

/* "<program>: <prefix><message>", without a line end, the message escaped. */
static void say(FILE *out, const char *prefix, const char *format, va_list arguments)
{
    char small[512];
    char *text = small;
    va_list again;
    int length;
    va_copy(again, arguments);
    length = vsnprintf(small, sizeof small, format, arguments);
    if (length >= (int)sizeof small) {
        text = (char *)malloc((size_t)length + 1);
        if (text)
            vsnprintf(text, (size_t)length + 1, format, again);
        else
            text = small; /* the message, cut */
    }
    va_end(again);
    fprintf(out, "%s: %s", cli_programName, prefix);
    cli_writeEscaped(out, length < 0 ? "(message)" : text);
    if (text != small)
        free(text);
}

void cli_verror(const char *format, va_list arguments)
{
    FILE *out = cli_messageOutput();
    say(out, "", format, arguments);
    fputc('\n', out);
}

void cli_error(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    cli_verror(format, arguments);
    va_end(arguments);
}

void cli_note(const char *format, ...)
{
    FILE *out = cli_messageOutput();
    va_list arguments;
    va_start(arguments, format);
    say(out, "note: ", format, arguments);
    va_end(arguments);
    fputc('\n', out);
}

int cli_reportFailure(int32_t status, const char *what, ...)
{
    FILE *out = cli_messageOutput();
    va_list arguments;
    va_start(arguments, what);
    say(out, "", what, arguments);
    va_end(arguments);
    fprintf(out, " failed: %s (%ld)\n", mthb_statusName(status), (long)status);
    return CLI_EXIT_FAILED_CALL;
}

int cli_released(int32_t status, const char *what, int exitStatus)
{
    if (status < 0 && exitStatus == CLI_EXIT_OK)
        return cli_reportFailure(status, "%s", what);
    return exitStatus;
}

int cli_outOfMemory(void)
{
    cli_error("out of memory");
    return CLI_EXIT_FAILED_CALL;
}

int cli_exitStatusOf(const cmath_estimatorFailure *failure)
{
    switch (failure->cause) {
    case CMATH_CAUSE_BAD_ARGUMENT:
    case CMATH_CAUSE_WIDTH:
    case CMATH_CAUSE_NOT_FINITE:
    case CMATH_CAUSE_TOO_LARGE:
    case CMATH_CAUSE_BAD_NAME:
    case CMATH_CAUSE_BAD_FORMAT:
    case CMATH_CAUSE_NO_ROWS:
    case CMATH_CAUSE_TOO_MANY_ROWS:
        return CLI_EXIT_BAD_INPUT;
    default:
        return CLI_EXIT_FAILED_CALL;
    }
}

/* Appends text to the phrase being built (used of size bytes). */
static void append(char *phrase, size_t size, size_t *used, const char *text)
{
    const int n = snprintf(phrase + *used, size - *used, "%s", text);
    if (n > 0)
        *used = *used + (size_t)n < size ? *used + (size_t)n : size - 1;
}

void cli_phraseAdvice(const cmath_estimatorFailure *failure, int32_t priorStrength, char *text, size_t size)
{
    /* What to use (options, more data) as one list, then what to do. */
    const char *use[4];
    int uses = 0, k;
    size_t used = 0;
    const int32_t advice = failure->advice;
    if (size == 0)
        return;
    text[0] = '\0';
    if (advice & CMATH_ADVICE_PRIOR)
        use[uses++] = priorStrength > 0 ? "a larger --prior K (pseudo-samples for every class)"
                                        : "--prior K (pseudo-samples for every class)";
    if (advice & CMATH_ADVICE_NAIVE)
        use[uses++] = "--naive";
    if (advice & CMATH_ADVICE_SMALLER_SETS)
        use[uses++] = "smaller --sets";
    if (advice & CMATH_ADVICE_MORE_ROWS)
        use[uses++] = "more rows of the class";
    for (k = 0; k < uses; ++k) {
        append(text, size, &used, k == 0 ? "use " : k + 1 == uses ? " or " : ", ");
        append(text, size, &used, use[k]);
    }
    if (advice & CMATH_ADVICE_LEAVE_OUT) {
        append(text, size, &used, uses > 0 ? ", or " : "");
        append(text, size, &used,
               failure->otherFeature >= 0 ? "leave one of them out with --sets" : "leave the feature out with --sets");
    }
    if (advice & CMATH_ADVICE_RESCALE) {
        append(text, size, &used, used > 0 ? ", or " : "");
        append(text, size, &used, "rescale the feature (express it in other units, or subtract an offset)");
    }
}

int cli_reportEstimatorFailure(const cmath_estimatorFailure *failure, int32_t priorStrength, const char *what, ...)
{
    FILE *out = cli_messageOutput();
    char advice[256];
    va_list arguments;
    va_start(arguments, what);
    say(out, "", what, arguments);
    va_end(arguments);
    fprintf(out, " failed: %s (%ld)\n", mthb_statusName(failure->status), (long)failure->status);
    cli_phraseAdvice(failure, priorStrength, advice, sizeof advice);
    if (failure->text[0] != '\0' && advice[0] != '\0')
        cli_error("%s; %s", failure->text, advice);
    else if (failure->text[0] != '\0' || advice[0] != '\0')
        cli_error("%s", failure->text[0] != '\0' ? failure->text : advice);
    return cli_exitStatusOf(failure);
}

void cli_formatBytes(double bytes, char *text, size_t size)
{
    static const char *const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    int unit = -1;
    if (bytes < 1000.0) {
        snprintf(text, size, "%.0f bytes", bytes);
        return;
    }
    while (bytes >= 1000.0 && unit < 5) {
        bytes /= 1000.0;
        ++unit;
    }
    snprintf(text, size, bytes < 10.0 ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
}
