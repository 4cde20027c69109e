/*
 * progress.h - the rows read so far and the rate, on standard error, for
 * long runs: only when standard error is a terminal (never into a pipe or a
 * file), at most twice a second, and cleared when the run ends.
 */
#ifndef MTHB_CLI_PROGRESS_H
#define MTHB_CLI_PROGRESS_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cli_progress {
    FILE *out;       /* standard error when it is a terminal, else NULL */
    double start;    /* seconds, monotonic */
    double shown;    /* when the line was last written */
    int written;     /* a line is on the terminal */
} cli_progress;

/* Starts counting; shows nothing unless stderr is a terminal. */
void cli_progress_begin(cli_progress *progress);

/* Shows "<rows> rows read, <rate> rows/s" after the first second, updated at
 * most twice a second. */
void cli_progress_update(cli_progress *progress, int64_t rows);

/* Clears the line. */
void cli_progress_end(cli_progress *progress);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_PROGRESS_H */
