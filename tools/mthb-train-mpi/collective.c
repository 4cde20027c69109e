/*
 * collective.c - agreeing on failures, the binomial tree, broadcasts.
 */
#define _POSIX_C_SOURCE 200809L

#include "collective.h"

#include "messages.h"

#include <stdlib.h>
#include <string.h>

/* The largest piece of one MPI_Send, MPI_Recv or MPI_Bcast: their counts are
 * ints. */
#define PIECE ((int64_t)1 << 30)

static int pieceSize(int64_t left)
{
    return (int)(left < PIECE ? left : PIECE);
}

void mpi_messages_begin(mpi_messages *messages)
{
    memset(messages, 0, sizeof *messages);
    messages->stream = open_memstream(&messages->text, &messages->size);
    cli_messageStream = messages->stream;
}

/* Closes the stream; text and size then hold what was written. */
static void closeStream(mpi_messages *messages)
{
    cli_messageStream = NULL;
    if (messages->stream && fclose(messages->stream) != 0) {
        free(messages->text);
        messages->text = NULL;
        messages->size = 0;
    }
    messages->stream = NULL;
}

void mpi_messages_end(mpi_messages *messages)
{
    closeStream(messages);
    free(messages->text);
    memset(messages, 0, sizeof *messages);
}

int mpi_agree(MPI_Comm comm, int exitStatus, mpi_messages *messages)
{
    /* MPI_2INT: value, index. The smallest value wins; among equal values, the
     * smallest index. A failing rank offers its rank and its status, the
     * others the number of ranks and CLI_EXIT_OK. */
    struct {
        int value;
        int index;
    } mine, first;
    int rank = 0, size = 1;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    closeStream(messages);
    mine.value = exitStatus != CLI_EXIT_OK ? rank : size;
    mine.index = exitStatus;
    MPI_Allreduce(&mine, &first, 1, MPI_2INT, MPI_MINLOC, comm);

    if (first.value == size) {
        if (messages->size > 0)
            fwrite(messages->text, 1, messages->size, stderr);
    } else if (first.value == rank) {
        const size_t name = strlen(cli_programName);
        const char *text = messages->text ? messages->text : "";
        if (messages->size > name + 1 && strncmp(text, cli_programName, name) == 0 &&
            text[name] == ':' && text[name + 1] == ' ') {
            fprintf(stderr, "%s: rank %d: ", cli_programName, rank);
            fwrite(text + name + 2, 1, messages->size - name - 2, stderr);
        } else if (messages->size > 0) {
            fprintf(stderr, "%s: rank %d:\n", cli_programName, rank);
            fwrite(text, 1, messages->size, stderr);
        }
    }
    fflush(stderr);
    mpi_messages_end(messages);
    mpi_messages_begin(messages);
    return first.value == size ? CLI_EXIT_OK : first.index;
}

static void sendBytes(MPI_Comm comm, const void *bytes, int64_t size, int to, int tag)
{
    int64_t at;
    for (at = 0; at < size; at += PIECE)
        MPI_Send((const char *)bytes + at, pieceSize(size - at), MPI_BYTE, to, tag, comm);
}

static void receiveBytes(MPI_Comm comm, void *bytes, int64_t size, int from, int tag)
{
    int64_t at;
    for (at = 0; at < size; at += PIECE)
        MPI_Recv((char *)bytes + at, pieceSize(size - at), MPI_BYTE, from, tag, comm,
                 MPI_STATUS_IGNORE);
}

/* Sends this rank's part to its parent; a failed rank sends the length -1. */
static int sendPart(MPI_Comm comm, int tag, const mpi_part *part, int to, int failed,
                    int exitStatus)
{
    const void *bytes = NULL;
    int64_t length = -1;
    int ready = 0;
    if (!failed) {
        exitStatus = part->pack(part->context, &bytes, &length);
        if (exitStatus != CLI_EXIT_OK)
            length = -1;
    }
    MPI_Send(&length, 1, MPI_INT64_T, to, tag, comm);
    if (length > 0) {
        MPI_Recv(&ready, 1, MPI_INT, to, tag, comm, MPI_STATUS_IGNORE);
        if (ready)
            sendBytes(comm, bytes, length, to, tag);
    }
    return exitStatus;
}

int mpi_reduce(MPI_Comm comm, int tag, const mpi_part *part, int exitStatus)
{
    /* failed: this rank's part is not whole, by its own failure or a child's. */
    int rank = 0, size = 1, step, failed = exitStatus != CLI_EXIT_OK;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    for (step = 1; step < size; step *= 2) {
        int64_t length = 0;
        void *buffer = NULL;
        int ready = 0;
        if (rank % (2 * step) == step)
            return sendPart(comm, tag, part, rank - step, failed, exitStatus);
        if (rank + step >= size)
            continue;
        MPI_Recv(&length, 1, MPI_INT64_T, rank + step, tag, comm, MPI_STATUS_IGNORE);
        if (length < 0) {
            failed = 1;
            continue;
        }
        if (length > 0) {
            /* The answer tells the child whether to send: a rank without room
             * for the bytes leaves no send waiting. */
            buffer = failed ? NULL : malloc((size_t)length);
            ready = buffer != NULL;
            if (!failed && !ready) {
                exitStatus = cli_outOfMemory();
                failed = 1;
            }
            MPI_Send(&ready, 1, MPI_INT, rank + step, tag, comm);
            if (ready)
                receiveBytes(comm, buffer, length, rank + step, tag);
        }
        if (!failed) {
            exitStatus = part->merge(part->context, buffer, length, rank + step,
                                     rank + 2 * step < size ? rank + 2 * step : size);
            failed = exitStatus != CLI_EXIT_OK;
        }
        free(buffer);
    }
    return exitStatus;
}

void mpi_broadcastBytes(MPI_Comm comm, void *bytes, int64_t size, int root)
{
    int64_t at;
    for (at = 0; at < size; at += PIECE)
        MPI_Bcast((char *)bytes + at, pieceSize(size - at), MPI_BYTE, root, comm);
}
