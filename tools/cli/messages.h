/*
 * messages.h - what the command-line programs tell their user: errors and
 * notes on standard error, the names of mthb's statuses and a sentence of
 * advice for the statuses that data brings about.
 *
 * The functions of the cli modules report their own failures through these
 * (one message, naming the file, the class or the feature at fault) and return
 * an exit status, so a caller only passes the status on.
 */
#ifndef MTHB_CLI_MESSAGES_H
#define MTHB_CLI_MESSAGES_H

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

/* "<program>: <message>" and a line end, on cli_messageOutput(). */
void cli_error(const char *format, ...) CLI_PRINTF_LIKE(1, 2);

/* cli_error with the arguments in a va_list. */
void cli_verror(const char *format, va_list arguments) CLI_PRINTF_LIKE(1, 0);

/* "<program>: note: <message>" and a line end, on cli_messageOutput(). */
void cli_note(const char *format, ...) CLI_PRINTF_LIKE(1, 2);

/* Reports a failed mthb call, "<program>: <what> failed: NAME (number)",
 * followed by the status's advice when it has one. Returns
 * CLI_EXIT_FAILED_CALL. */
int cli_reportFailure(int32_t status, const char *what, ...) CLI_PRINTF_LIKE(2, 3);

/* Passes on the exit status of a clean-up step: a failing release (status)
 * is reported and gives CLI_EXIT_FAILED_CALL, unless an earlier failure
 * (exitStatus) is being reported already. */
int cli_released(int32_t status, const char *what, int exitStatus);

/* Reports that memory ran out; returns CLI_EXIT_FAILED_CALL. */
int cli_outOfMemory(void);

/* The name of an mthb or sibling status, "STATUS_DEGENERATE"; "unknown
 * failure" for another negative status, "success" otherwise. */
const char *cli_statusName(int32_t status);

/* A sentence on what a status of data means and what helps, or NULL. */
const char *cli_statusAdvice(int32_t status);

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

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_MESSAGES_H */
