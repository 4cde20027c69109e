/*
 * output.c - writing through csys_output with a buffer.
 */
#include "output.h"

#include "messages.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

/* Bytes gathered before a write. */
#define BUFFER_BYTES ((size_t)1 << 20)

/* Gathers the bytes of one output in a buffer and hands them to csys_output_write in large pieces.
   An output is opened, written any number of times, then either committed or discarded; commit
   drains what is left and itself ends in the discard, which frees the buffer and zeroes the
   struct. Failures pass through cli_fileFailure, which prints the message and picks the exit
   status, so callers only hand the status on. */
const char *cli_output_name(const cli_output *out)
{
    return out->path && strcmp(out->path, "-") == 0 ? "standard output" : out->path;
}

int cli_fileFailure(int32_t status, const char *path, const char *what)
{
    /* Zero here means that no system error lies behind the status, and the failure is then
       reported by the status itself. */
    const int error = csys_statusSystemError(status);
    if (error == EISDIR) {
        cli_error("%s: is a directory", path);
        return CLI_EXIT_BAD_INPUT;
    }
    if (error != 0) {
        cli_error("%s: %s: %s", path, what, strerror(error));
        return CLI_EXIT_BAD_INPUT;
    }
    return cli_reportFailure(status, "%s: %s", path, what);
}

int cli_output_open(cli_output *out, const char *path, const char *const *inputs, int inputCount)
{
    int32_t status;
    memset(out, 0, sizeof *out);
    status = csys_output_open(path, 0, inputs, inputCount, &out->target);
    if (status == CSYS_STATUS_SAME_FILE) {
        cli_error("%s: is an input of this command; writing it would destroy it, so write to another "
                  "file",
                  path);
        return CLI_EXIT_BAD_INPUT;
    }
    /* The name is worked out here because out->path is still null, so cli_output_name could not
       give it yet. */
    if (status < 0)
        return cli_fileFailure(status, strcmp(path, "-") == 0 ? "standard output" : path, "cannot create");
    /* Only the pointer is kept, so the caller's string must outlive the output. */
    out->path = path;
    out->buffer = (char *)malloc(BUFFER_BYTES);
    if (!out->buffer) {
        cli_output_discard(out);
        return cli_outOfMemory();
    }
    out->capacity = BUFFER_BYTES;
    return CLI_EXIT_OK;
}

/* Writes the buffer's bytes. */
static int drain(cli_output *out)
{
    const int32_t status = csys_output_write(out->target, out->buffer, (intptr_t)out->used);
    /* The buffer counts as empty even after a failed write, so the same bytes are not sent twice. */
    out->used = 0;
    return status < 0 ? cli_fileFailure(status, cli_output_name(out), "cannot write") : CLI_EXIT_OK;
}

int cli_output_write(cli_output *out, const void *bytes, size_t size)
{
    int exitStatus;
    /* An exact fit still goes into the buffer: with 1048576 bytes of capacity and 1048570 used, 6
       more bytes are copied, while 7 cause a drain first. */
    if (out->used + size <= out->capacity) {
        memcpy(out->buffer + out->used, bytes, size);
        out->used += size;
        return CLI_EXIT_OK;
    }
    exitStatus = drain(out);
    if (exitStatus != CLI_EXIT_OK)
        return exitStatus;
    if (size <= out->capacity) {
        memcpy(out->buffer, bytes, size);
        out->used = size;
        return CLI_EXIT_OK;
    }
    {
        /* A piece larger than the whole buffer goes straight to the target; the drain above has
           already sent the earlier bytes, so the order holds. */
        const int32_t status = csys_output_write(out->target, bytes, (intptr_t)size);
        return status < 0 ? cli_fileFailure(status, cli_output_name(out), "cannot write") : CLI_EXIT_OK;
    }
}

int cli_output_commit(cli_output *out)
{
    /* If this drain fails the commit is skipped, and the discard below abandons the target. */
    int exitStatus = out->used > 0 ? drain(out) : CLI_EXIT_OK;
    if (exitStatus == CLI_EXIT_OK) {
        const int32_t status = csys_output_commit(&out->target);
        if (status < 0)
            exitStatus = cli_fileFailure(status, cli_output_name(out), "cannot write");
    }
    cli_output_discard(out);
    return exitStatus;
}

void cli_output_discard(cli_output *out)
{
    if (out->target) {
        /* A discard fails only under fault injection of releases, having
         * done nothing: then once more. */
        if (csys_output_discard(&out->target) < 0)
            csys_output_discard(&out->target);
    }
    free(out->buffer);
    memset(out, 0, sizeof *out);
}
