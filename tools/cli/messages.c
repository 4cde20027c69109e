/*
 * messages.c - errors, notes, status names and advice.
 */
#include "messages.h"

#include <mthb/mthb.h>

#include <stdarg.h>
#include <stdio.h>

/* Writes errors, notes and failed calls to one selectable stream, each message starting with the
   program's name. The variadic functions pack their arguments into a va_list and hand it to a
   common writer, then add the line end themselves. Reporting functions return an exit status where
   callers need one, so a failure can be reported and passed on in a single return statement. The
   program name and the stream are plain globals shared by all of them, so a change affects the
   messages that follow. */
const char *cli_programName = "mthb-classify";
FILE *cli_messageStream = NULL;

/* Looks at the global on each call, so the stream can be switched between two messages. */
FILE *cli_messageOutput(void)
{
    return cli_messageStream ? cli_messageStream : stderr;
}

/* "<program>: <prefix><message>", without a line end. */
static void say(FILE *out, const char *prefix, const char *format, va_list arguments)
{
    fprintf(out, "%s: %s", cli_programName, prefix);
    vfprintf(out, format, arguments);
}

/* Uses up the caller's va_list; the caller still has to call va_end, as cli_error does. */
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

/* what is itself a printf format, so text that is not a literal goes through "%s", as cli_released
   does. The advice, if the status has one, follows on a second line that repeats the program name. */
int cli_reportFailure(int32_t status, const char *what, ...)
{
    FILE *out = cli_messageOutput();
    va_list arguments;
    const char *advice = cli_statusAdvice(status);
    va_start(arguments, what);
    say(out, "", what, arguments);
    va_end(arguments);
    fprintf(out, " failed: %s (%ld)\n", cli_statusName(status), (long)status);
    if (advice)
        fprintf(out, "%s: %s\n", cli_programName, advice);
    return CLI_EXIT_FAILED_CALL;
}

/* The first failure wins: with an earlier exit status other than CLI_EXIT_OK, a failing release is
   neither reported nor allowed to replace it. */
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

/* Searches the table first; the sign of the status decides only for values not listed there. A new
   status therefore needs its row here, or it shows as "unknown failure" when negative. */
const char *cli_statusName(int32_t status)
{
    static const struct {
        int32_t status;
        const char *name;
    } names[] = {
        {STATUS_DEGENERATE, "STATUS_DEGENERATE"},
        {STATUS_DIMENSION_MISMATCH, "STATUS_DIMENSION_MISMATCH"},
        {STATUS_MODEL_INCONSISTENT, "STATUS_MODEL_INCONSISTENT"},
        {STATUS_COUNT_OVERFLOW, "STATUS_COUNT_OVERFLOW"},
        {STATUS_NOT_FINITE, "STATUS_NOT_FINITE"},
        {STATUS_OUT_OF_RANGE, "STATUS_OUT_OF_RANGE"},
        {STATUS_BAD_FORMAT, "STATUS_BAD_FORMAT"},
        {STATUS_MODEL_MISMATCH, "STATUS_MODEL_MISMATCH"},
        {STATUS_INVALID_STATISTICS, "STATUS_INVALID_STATISTICS"},
        {CSYS_STATUS_OUT_OF_MEMORY, "CSYS_STATUS_OUT_OF_MEMORY"},
        {CSYS_STATUS_BAD_ARGUMENT, "CSYS_STATUS_BAD_ARGUMENT"},
        {CSYS_STATUS_INJECTED_FAULT, "CSYS_STATUS_INJECTED_FAULT"},
        {CSTD_STATUS_INDEX_OUT_OF_RANGE, "CSTD_STATUS_INDEX_OUT_OF_RANGE"},
        {CSTD_STATUS_BAD_ARGUMENT, "CSTD_STATUS_BAD_ARGUMENT"},
        {CSTD_STATUS_TYPE_MISMATCH, "CSTD_STATUS_TYPE_MISMATCH"},
        {CSTD_STATUS_SIZE_OVERFLOW, "CSTD_STATUS_SIZE_OVERFLOW"},
        {CSTD_STATUS_NO_INTERFACE, "CSTD_STATUS_NO_INTERFACE"},
        {CMATH_STATUS_SHAPE_MISMATCH, "CMATH_STATUS_SHAPE_MISMATCH"},
        {CMATH_STATUS_SINGULAR, "CMATH_STATUS_SINGULAR"},
        {CMATH_STATUS_BAD_ARGUMENT, "CMATH_STATUS_BAD_ARGUMENT"},
        {CMATH_STATUS_SIZE_OVERFLOW, "CMATH_STATUS_SIZE_OVERFLOW"},
    };
    size_t k;
    for (k = 0; k < sizeof names / sizeof names[0]; ++k)
        if (names[k].status == status)
            return names[k].name;
    return status < 0 ? "unknown failure" : "success";
}

/* Callers must be ready for NULL, the answer for a status without advice. */
const char *cli_statusAdvice(int32_t status)
{
    switch (status) {
    case STATUS_NOT_FINITE:
        return "a value or a statistic is not finite (NaN or infinite); every value of the "
               "data must be a finite number";
    case STATUS_OUT_OF_RANGE:
        return "a statistic lies beyond the range of double precision; rescale the feature "
               "(multiply or divide it by a power of ten) or leave it out with --sets";
    case STATUS_COUNT_OVERFLOW:
        return "a class has more samples than a model counts (2147483647)";
    case CSYS_STATUS_OUT_OF_MEMORY:
        return "out of memory; use --naive or smaller --sets";
    default:
        return NULL;
    }
}

void cli_formatBytes(double bytes, char *text, size_t size)
{
    static const char *const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    /* Starts at -1 because the first division already leads to kB, units[0]. */
    int unit = -1;
    if (bytes < 1000.0) {
        snprintf(text, size, "%.0f bytes", bytes);
        return;
    }
    /* Divides by 1000 until the value is below 1000 or the unit is EB. 1.6e9 passes 1.6e6 and 1600
       to become "1.6 GB"; 5e21 stops at the last unit as "5000 EB". Without the bound, unit would
       run past the table. */
    while (bytes >= 1000.0 && unit < 5) {
        bytes /= 1000.0;
        ++unit;
    }
    snprintf(text, size, bytes < 10.0 ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
}
