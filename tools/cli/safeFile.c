/*
 * safeFile.c - the temporary file and the rename (POSIX).
 */
#define _POSIX_C_SOURCE 200809L

#include "safeFile.h"

#include "messages.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Writes a file under a temporary name beside its target and renames it into place on commit, so
   the old contents stay until the new ones are complete. A non-null stream marks an open temporary
   file: commit and discard both close it and end by zeroing the struct. A discard after a commit,
   or on a zeroed struct, therefore does nothing. */
static void clear(cli_safeFile *file)
{
    free(file->path);
    free(file->temporary);
    memset(file, 0, sizeof *file);
}

int cli_safeFile_open(cli_safeFile *file, const char *path)
{
    const size_t length = strlen(path);
    struct stat info;
    int descriptor;
    memset(file, 0, sizeof *file);
    /* A folder of that name would refuse the rename only after all the work. */
    if (stat(path, &info) == 0 && S_ISDIR(info.st_mode)) {
        cli_error("%s: is a directory", path);
        return CLI_EXIT_BAD_INPUT;
    }
    file->path = (char *)malloc(length + 1);
    /* The 32 extra bytes hold ".tmp-", the process number of at most 19 digits and the terminator,
       25 in all. */
    file->temporary = (char *)malloc(length + 32);
    if (!file->path || !file->temporary) {
        clear(file);
        return cli_outOfMemory();
    }
    memcpy(file->path, path, length + 1);
    snprintf(file->temporary, length + 32, "%s.tmp-%ld", path, (long)getpid());
    /* O_EXCL and O_NOFOLLOW: never write through a file or link already there. */
    descriptor = open(file->temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        cli_error("%s: cannot create %s: %s", path, file->temporary, strerror(errno));
        clear(file);
        return CLI_EXIT_BAD_INPUT;
    }
    file->file = fdopen(descriptor, "wb");
    if (!file->file) {
        cli_error("%s: cannot write %s: %s", path, file->temporary, strerror(errno));
        /* A failed fdopen leaves the descriptor open, so it is closed here by hand. */
        close(descriptor);
        unlink(file->temporary);
        clear(file);
        return CLI_EXIT_BAD_INPUT;
    }
    return CLI_EXIT_OK;
}

int cli_safeFile_commit(cli_safeFile *file)
{
    int failed = fflush(file->file) != 0 || ferror(file->file);
    int error = failed ? errno : 0;
    /* The data must reach the disk before the rename, or a crash could leave the new name on an
       incomplete file. */
    if (!failed && fsync(fileno(file->file)) != 0) {
        failed = 1;
        error = errno;
    }
    /* The stream is closed even after a failure, but only the first error is kept for the message. */
    if (fclose(file->file) != 0 && !failed) {
        failed = 1;
        error = errno;
    }
    file->file = NULL;
    if (!failed && rename(file->temporary, file->path) != 0) {
        failed = 1;
        error = errno;
    }
    if (failed) {
        cli_error("%s: cannot write: %s", file->path, error ? strerror(error) : "write error");
        unlink(file->temporary);
    }
    clear(file);
    return failed ? CLI_EXIT_BAD_INPUT : CLI_EXIT_OK;
}

void cli_safeFile_discard(cli_safeFile *file)
{
    if (file->file) {
        fclose(file->file);
        unlink(file->temporary);
    }
    clear(file);
}
