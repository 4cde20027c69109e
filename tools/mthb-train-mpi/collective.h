/*
 * collective.h - what the ranks of mthb-train-mpi do together: agree after
 * each phase on whether every rank succeeded (the messages of a failure shown
 * once, by the smallest failing rank), reduce parts along a binomial tree,
 * and broadcast bytes.
 *
 * Communication errors are left to MPI's default error handler
 * (MPI_ERRORS_ARE_FATAL), which ends the job: with a broken link no rank can
 * go on. Every other failure is a rank's own, reported through the messages
 * of the cli modules and agreed on with mpi_agree, so no rank ever waits for a
 * partner that has left.
 */
#ifndef MTHB_MPI_COLLECTIVE_H
#define MTHB_MPI_COLLECTIVE_H

#include <mpi.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The messages of one phase of one rank, held until the ranks have agreed on
 * who reports. */
typedef struct mpi_messages {
    FILE *stream; /* cli_messageStream meanwhile; NULL when it could not be made */
    char *text;
    size_t size;
} mpi_messages;

/* Starts holding the messages of the cli modules (cli_messageStream). When
 * the stream cannot be made, messages go to standard error directly. */
void mpi_messages_begin(mpi_messages *messages);

/* Stops holding them; releases what was held. */
void mpi_messages_end(mpi_messages *messages);

/*
 * Ends a phase: every rank passes its exit status (a CLI_EXIT_ status), and
 * all learn the status of the smallest failing rank (MPI_Allreduce with
 * MPI_MINLOC), or CLI_EXIT_OK when none failed. That rank alone writes its
 * messages to standard error, its rank inserted after the program's name in
 * the first line ("mthb-train-mpi: rank 2: data.csv:1234, field 3: ...");
 * the others drop theirs. A failing rank that holds no messages has written
 * them to standard error already. After a phase in which no rank failed,
 * each rank writes what it holds as it is (notes). Then holding begins anew.
 * Collective over comm.
 */
int mpi_agree(MPI_Comm comm, int exitStatus, mpi_messages *messages);

/* A part that the ranks reduce: each rank's own, which grows as the parts of
 * higher ranks fold into it. */
typedef struct mpi_part {
    /* Gives this rank's part as bytes, valid until the next call or the end
     * of the reduction. Returns a CLI_EXIT_ status, failures reported. */
    int (*pack)(void *context, const void **bytes, int64_t *size);
    /* Folds in the part of ranks from to to - 1: the bytes that rank from's
     * pack gave. Returns a CLI_EXIT_ status, failures reported. */
    int (*merge)(void *context, const void *bytes, int64_t size, int from, int to);
    void *context;
} mpi_part;

/*
 * Reduces the ranks' parts to rank 0 along a binomial tree: at step s
 * (s = 0, 1, ... while 2^s < P), rank r with r % 2^(s+1) == 2^s sends its
 * part to r - 2^s and is done; rank r with r % 2^(s+1) == 0 receives the part
 * of r + 2^s, when that rank exists, and merges it. Rank r then holds the
 * parts of ranks r to r + 2^(s+1) - 1 in rank order, so rank 0 ends with all
 * of them after ceil(log2 P) steps. A transfer is the byte length (int64),
 * the receiver's answer whether it could make room, then the bytes in
 * pieces of at most 1 GiB.
 * A rank that has failed (exitStatus, or a failure here) sends the length -1
 * in place of its part, and so does a rank that received it: the tree runs
 * to its end on every rank whatever fails, and the failing rank's status
 * comes out of the mpi_agree that follows. tag tells the reductions apart.
 * Returns this rank's own status: exitStatus, else the first failure of
 * pack, merge or memory here. Collective over comm.
 */
int mpi_reduce(MPI_Comm comm, int tag, const mpi_part *part, int exitStatus);

/* MPI_Bcast of size bytes from root, in pieces of at most 1 GiB. */
void mpi_broadcastBytes(MPI_Comm comm, void *bytes, int64_t size, int root);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_MPI_COLLECTIVE_H */
