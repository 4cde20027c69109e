/*
 * progress.c - the line of progress on a terminal.
 */
#define _POSIX_C_SOURCE 200809L

#include "progress.h"

#include "messages.h"

#include <time.h>

/* Keeps one terminal line rewritten with the row count and average rate since the start. The
   monotonic clock keeps changes of the system time out of the rate. Begin must run first, as it
   decides whether the other calls print at all. */
static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

void cli_progress_begin(cli_progress *progress)
{
    progress->out = cli_isTerminal(stderr) ? stderr : NULL;
    progress->start = progress->shown = now();
    progress->written = 0;
}

void cli_progress_update(cli_progress *progress, int64_t rows)
{
    double t, elapsed;
    if (!progress->out)
        return;
    t = now();
    elapsed = t - progress->start;
    if (elapsed < 1.0 || t - progress->shown < 0.5)
        return;
    progress->shown = t;
    /* The carriage return overwrites the previous line, and the trailing spaces cover leftovers
       when the new text is slightly shorter. */
    fprintf(progress->out, "\r%s: %lld rows read, %.0f rows/s   ", cli_programName, (long long)rows,
            (double)rows / elapsed);
    fflush(progress->out);
    progress->written = 1;
}

void cli_progress_end(cli_progress *progress)
{
    if (progress->out && progress->written) {
        /* Back to the start of the line, blanked (ECMA-48 erase in line). */
        fputs("\r\033[K", progress->out);
        fflush(progress->out);
    }
    progress->written = 0;
}
