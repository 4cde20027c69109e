/*
 * safeFile.h - writing a file so that a failed run never leaves it half
 * written: the contents go to PATH.tmp-<pid> in the same folder, created
 * anew (never through an existing file or link of that name), and only a
 * complete, flushed and synced file is renamed over PATH.
 */
#ifndef MTHB_CLI_SAFE_FILE_H
#define MTHB_CLI_SAFE_FILE_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cli_safeFile {
    FILE *file;      /* write the contents here */
    char *path;      /* the file the user named */
    char *temporary; /* path.tmp-<pid> */
} cli_safeFile;

/* Creates the temporary file of path. Returns CLI_EXIT_OK, or reports
 * "<path>: <reason>" and returns CLI_EXIT_BAD_INPUT (CLI_EXIT_FAILED_CALL
 * when memory runs out); *file is then zeroed. */
int cli_safeFile_open(cli_safeFile *file, const char *path);

/* Flushes, syncs and closes the temporary file and renames it over path.
 * On failure removes it and reports; returns a CLI_EXIT_ status. *file is
 * zeroed in any case. */
int cli_safeFile_commit(cli_safeFile *file);

/* Closes and removes the temporary file, leaving path as it was; *file is
 * zeroed. Safe on a zeroed file. */
void cli_safeFile_discard(cli_safeFile *file);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_SAFE_FILE_H */
