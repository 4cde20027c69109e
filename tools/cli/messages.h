/*
 * messages.h - what the command-line programs tell their user: errors and
 * notes on standard error, failed calls by the status names of the library
 * (mthb_statusName), and the estimator's failure records with their advice
 * phrased in the programs' option names.
 *
 * The functions of the cli modules report their own failures through these
 * (one message, naming the file, the class or the feature at fault) and return
 * an exit status, so a caller only passes the status on.
 */
#ifndef MTHB_CLI_MESSAGES_H
#define MTHB_CLI_MESSAGES_H

#include <mthb/estimator.h>

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exit statuses. */
#define CLI_EXIT_OK 0
#define CLI_EXIT_FAILED_CALL 1 /* an mthb call failed, or memory ran out */
#define CLI_EXIT_BAD_INPUT 2   /* a bad command line or input file */

#if defined(__GNUC__)
#define CLI_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define CLI_PRINTF_LIKE(f, a)
#endif

/* The name every message starts with; "mthb-classify" unless a program sets
 * another. */
extern const char *cli_programName;

/* Where the messages go: standard error while NULL (the default). A program
 * that decides only later whether a message is to be shown, such as one
 * process of several that report a failure once, points it at a stream of
 * its own (open_memstream) and passes on what it holds. */
extern FILE *cli_messageStream;

/* cli_messageStream, or stderr when it is NULL. */
FILE *cli_messageOutput(void);

/* "<program>: <message>" and a line end, on cli_messageOutput(). Messages are
 * written escaped (cli_writeEscaped): a class name or a file name holding a
 * terminal's control sequence is shown, not obeyed. */
void cli_error(const char *format, ...) CLI_PRINTF_LIKE(1, 2);

/* cli_error with the arguments in a va_list. */
void cli_verror(const char *format, va_list arguments) CLI_PRINTF_LIKE(1, 0);

/* "<program>: note: <message>" and a line end, on cli_messageOutput(). */
void cli_note(const char *format, ...) CLI_PRINTF_LIKE(1, 2);

/* Reports a failed mthb call, "<program>: <what> failed: NAME (number)",
 * the name from mthb_statusName. Returns CLI_EXIT_FAILED_CALL. */
int cli_reportFailure(int32_t status, const char *what, ...) CLI_PRINTF_LIKE(2, 3);

/* Reports a failed call of the estimator from its failure record: the line of
 * cli_reportFailure, then the record's sentence and what helps, its advice
 * bits (CMATH_ADVICE_*) phrased in the options of mthb-classify:
 * "<program>: class 'flat': feature 1 is constant (1) within the class, so
 * its covariance is singular; use --prior K (pseudo-samples for every class),
 * or leave the feature out with --sets". priorStrength is the prior the call
 * ran with (advice to use a prior says "a larger" one when it is above 0).
 * Returns the exit status the cause calls for: CLI_EXIT_BAD_INPUT for the
 * input's or the command line's fault (rows of another width, a value that is
 * not finite, a bad class name, sets beyond the memory limit, too many rows
 * in a class, bytes that are no model, a bad argument), CLI_EXIT_FAILED_CALL
 * for the rest (a class that cannot score, statistics out of range, memory). */
int cli_reportEstimatorFailure(const cmath_estimatorFailure *failure, int32_t priorStrength, const char *what,
                               ...) CLI_PRINTF_LIKE(3, 4);

/* The exit status cli_reportEstimatorFailure gives for a failure record. */
int cli_exitStatusOf(const cmath_estimatorFailure *failure);

/* The advice bits of a failure record phrased in the options of the program,
 * into text (size bytes): "" when there is none. */
void cli_phraseAdvice(const cmath_estimatorFailure *failure, int32_t priorStrength, char *text, size_t size);

/* Passes on the exit status of a clean-up step: a failing release (status)
 * is reported and gives CLI_EXIT_FAILED_CALL, unless an earlier failure
 * (exitStatus) is being reported already. */
int cli_released(int32_t status, const char *what, int exitStatus);

/* Reports that memory ran out; returns CLI_EXIT_FAILED_CALL. */
int cli_outOfMemory(void);

/* Writes text with what a terminal would obey or hide written out: control
 * bytes (below 0x20, and 0x7F) as \xHH, the C1 controls U+0080 to U+009F and
 * the bidirectional overrides and isolates (U+202A to U+202E, U+2066 to
 * U+2069) as \uHHHH, and bytes that are not UTF-8 as \xHH. */
void cli_writeEscaped(FILE *out, const char *text);

/* name as cli_printName would write it to out, for a table's widths: name
 * itself, or its escaped text in buffer (size bytes, cut to fit). */
const char *cli_nameFor(FILE *out, const char *name, char *buffer, size_t size);

/* Whether out is a terminal. */
int cli_isTerminal(FILE *out);

/* Writes a class name (or other text from a file) to out: escaped on a
 * terminal, as it is otherwise (a file or a pipe receives the bytes). */
void cli_printName(FILE *out, const char *name);

/* A size in bytes in decimal units, "80 GB", "1.5 MB", "512 bytes". */
void cli_formatBytes(double bytes, char *text, size_t size);

/* Tests the status of an mthb call; on failure reports it and leaves through
 * the function's `done` label with `exitStatus` set to CLI_EXIT_FAILED_CALL. */
#define CLI_CHECK(call, what)                                                                      \
    do {                                                                                           \
        const int32_t status_ = (call);                                                            \
        if (status_ < 0) {                                                                         \
            exitStatus = cli_reportFailure(status_, "%s", (what));                                 \
            goto done;                                                                             \
        }                                                                                          \
    } while (0)

/* Grows the array at pointer (realloc) to count elements; on failure reports
 * that memory ran out and returns CLI_EXIT_FAILED_CALL from the function,
 * pointer kept. */
#define CLI_GROW(pointer, count)                                                                   \
    do {                                                                                           \
        void *grown_ = realloc((pointer), (size_t)(count) * sizeof *(pointer));                   \
        if (!grown_)                                                                               \
            return cli_outOfMemory();                                                              \
        (pointer) = grown_;                                                                        \
    } while (0)

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_MESSAGES_H */
