/*
 * output.h - the files the commands write (the model, the predictions), as
 * the sys sibling writes whole files safely (csys.h, csys_output_open): a
 * regular file is replaced only by a complete, flushed file, keeping its
 * mode; a symbolic link is written through; a hard link is split; a device,
 * a FIFO or the standard output ("-") is written in place and never
 * replaced; a directory, and an output that is one of the command's inputs,
 * are refused before any work. Bytes are gathered in a buffer and written in
 * large pieces.
 */
#ifndef MTHB_CLI_OUTPUT_H
#define MTHB_CLI_OUTPUT_H

#include <mthb/csys.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cli_output {
    csys_output *target;
    const char *path; /* as the user named it; "-" the standard output */
    char *buffer;
    size_t used, capacity;
} cli_output;

/* Opens path for the whole of its new contents; inputs (count of them) are
 * the files of the command that the output must not be. Returns CLI_EXIT_OK,
 * or reports "<path>: <reason>" and returns CLI_EXIT_BAD_INPUT (a refusal
 * or a failure of the system: a missing folder, a directory, no permission)
 * or CLI_EXIT_FAILED_CALL (memory, or another failure of a service, named by
 * its status); *out is then zeroed. */
int cli_output_open(cli_output *out, const char *path, const char *const *inputs, int inputCount);

/* Appends size bytes. Returns a CLI_EXIT_ status, failures reported. */
int cli_output_write(cli_output *out, const void *bytes, size_t size);

/* Writes what the buffer holds and finishes the output (csys_output_commit).
 * Returns a CLI_EXIT_ status, failures reported; *out is zeroed either way. */
int cli_output_commit(cli_output *out);

/* Abandons the output: the target stays as it was (what was written to a
 * special file stays written); *out is zeroed. Safe on a zeroed output. */
void cli_output_discard(cli_output *out);

/* How messages name the output: the path, or "standard output". */
const char *cli_output_name(const cli_output *out);

/* Reports a failure of a file service (a status of csys.h) on the file
 * `path`: "<path>: <what>: <strerror>" for the system's failures
 * (CLI_EXIT_BAD_INPUT), the status by name otherwise (CLI_EXIT_FAILED_CALL). */
int cli_fileFailure(int32_t status, const char *path, const char *what);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_OUTPUT_H */
