/*
 * csys.h - system services: memory, the clean-up executor, files written
 * safely and read in bounded steps, and fault injection.
 *
 * Every allocation of every sibling module goes through csys_memory_alloc_internal
 * (or a caller-supplied memory table), so that tests can count allocations and
 * make any service call fail on purpose (see "Fault injection" below).
 *
 * All functions returning int32_t return a status: negative on failure, zero or
 * positive on success. Callers must test the sign only.
 *
 * The header compiles as C99 and as C++.
 */
#ifndef CSYS_H
#define CSYS_H

#include <stdint.h>

#if defined(_WIN32)
#define CSYS_API __declspec(dllexport)
#else
#define CSYS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Statuses of the system module ------------------------------------- */

/** The memory service could not obtain a block. */
#define CSYS_STATUS_OUT_OF_MEMORY ((int32_t)0x80010001)
/** A required pointer was null, or a size was negative. */
#define CSYS_STATUS_BAD_ARGUMENT ((int32_t)0x80010002)

/* ---- Memory ------------------------------------------------------------- */

/**
 * Obtains a block of at least size bytes (size 0 gives a valid, unique block).
 * block:   receives the block's address; written only on success.
 * Returns 0, CSYS_STATUS_BAD_ARGUMENT (size < 0 or block null) or
 * CSYS_STATUS_OUT_OF_MEMORY. A fault-injection point.
 */
CSYS_API int32_t csys_memory_alloc_internal(intptr_t size, void **block);

/**
 * Releases the block that *pointer designates and sets *pointer to null.
 * A null *pointer is a success that does nothing.
 * Returns 0, or CSYS_STATUS_BAD_ARGUMENT when pointer itself is null.
 * A release: fault injection fails it only in CSYS_FAULT_RELEASES mode.
 */
CSYS_API int32_t csys_memory_free_internal(void **pointer);

/**
 * A caller-supplied memory table: the allocator of a container built "with
 * mtable". alloc and free follow the contracts of csys_memory_alloc_internal
 * and csys_memory_free_internal; context is handed to both unchanged.
 * The table must outlive every container built with it.
 */
typedef struct csys_memoryTable {
    int32_t (*alloc)(void *context, intptr_t size, void **block);
    int32_t (*free)(void *context, void **pointer);
    void *context;
} csys_memoryTable;

/**
 * Obtains a block from table, or from csys_memory_alloc_internal when table
 * is null. Same arguments and statuses as csys_memory_alloc_internal, plus
 * whatever the table's alloc returns. A fault-injection point.
 */
CSYS_API int32_t csys_memory_allocWithTable(const csys_memoryTable *table, intptr_t size,
                                            void **block);

/**
 * Releases a block obtained by csys_memory_allocWithTable with the same table
 * (null: the default service) and nulls *pointer. Statuses as
 * csys_memory_free_internal, plus whatever the table's free returns.
 */
CSYS_API int32_t csys_memory_freeWithTable(const csys_memoryTable *table, void **pointer);

/**
 * Allocation statistics of the calling thread, for tests and benchmarks:
 * allocations: blocks obtained from the default service by this thread since it
 * started; liveBlocks: blocks obtained less blocks released by this thread.
 * Either pointer may be null. Always returns 0.
 */
CSYS_API int32_t csys_memory_statistics(int64_t *allocations, int64_t *liveBlocks);

/**
 * Bytes of the default service held by the calling thread, for tests and
 * benchmarks that bound what an operation holds: liveBytes the bytes of the
 * blocks it holds now, peakBytes the most it held at once since its last
 * csys_memory_resetPeakBytes (or since it started). A block counts with its
 * usable size, at least what was asked for. Either pointer may be null.
 * Always returns 0.
 */
CSYS_API int32_t csys_memory_byteStatistics(int64_t *liveBytes, int64_t *peakBytes);

/** Starts a new peak of the calling thread: peakBytes becomes liveBytes.
 *  Always returns 0. */
CSYS_API int32_t csys_memory_resetPeakBytes(void);

/* ---- Clean-up lists ------------------------------------------------------ */

/** Entry kinds: run only when the operation fails / run always. */
#define CSYS_CLEANUP_ON_FAILURE 0x22
#define CSYS_CLEANUP_ALWAYS 0x32

/**
 * One registration of an object that an operation's exit may have to release.
 * Layout fixed: 24 bytes on 64-bit platforms, fields at offsets 0, 4, 8, 16.
 */
typedef struct csys_cleanupEntry {
    int32_t sequence;               /* position in the list, from 0 */
    int32_t kind;                   /* CSYS_CLEANUP_ON_FAILURE or CSYS_CLEANUP_ALWAYS */
    void *object;                   /* the object to release */
    int32_t (*destroy)(void *object); /* its release operation */
} csys_cleanupEntry;

/**
 * Runs a clean-up list at an operation's exit.
 * entries:  the first *count entries are run, the last registered first
 *           (entries are independent, so any order would serve);
 * count:    number of registered entries; set to 0 afterwards, so the list
 *           cannot run twice;
 * status:   the operation's status word. CLEANUP_ALWAYS entries always run;
 *           CLEANUP_ON_FAILURE entries run only when *status is negative.
 *           When *status is not negative and a destroy fails, the first such
 *           failure is written into *status, so a failed release is not
 *           reported as success; a negative *status is never changed.
 * reserved: pass -1.
 * Returns 0, or CSYS_STATUS_BAD_ARGUMENT when count or status is null, or
 * entries is null with *count > 0 (nothing is run then).
 * Not a fault-injection point: the executor itself never fails on purpose.
 */
CSYS_API int32_t csys_cleanupExecute_(csys_cleanupEntry *entries, int32_t *count, int32_t *status,
                                      int32_t reserved);

/* ---- Files ------------------------------------------------------------------
 *
 * Whole files written safely and read in bounded steps, for programs that
 * save what they compute (POSIX; the unnamed temporary is Linux's).
 *
 * Writing: csys_output_open decides, from what the path names when it is
 * opened, how the bytes reach it:
 *  - a regular file, or a path that names nothing yet: the bytes go to a
 *    temporary file in the same directory, which csys_output_commit flushes to
 *    disk (fsync), renames over the target and makes durable (fsync of the
 *    directory); until then the target is as it was, and csys_output_discard
 *    or a failure leaves it so. The temporary is unnamed where the platform
 *    has one (Linux's O_TMPFILE, named by linkat only at the commit), so a
 *    process killed before the commit leaves nothing behind (replacing a
 *    file, the finished temporary is linked under a temporary name and
 *    renamed over the file at once: only a kill between those two calls
 *    leaves that name); elsewhere, or
 *    with CSYS_OUTPUT_NAMED_TEMPORARY, it is NAME.tmp-XXXXXX, created
 *    exclusively and never through a link (O_CREAT | O_EXCL | O_NOFOLLOW),
 *    which a killed process leaves behind. A regular file that is replaced
 *    keeps its permission bits (read, write, execute of owner, group and
 *    others) and, where the caller may set them, its owner and group; a new file gets 0666 less the
 *    umask. An existing file is replaced only if the caller may write it (as
 *    opening it for writing would allow): a read-only file of another user is
 *    refused (EACCES).
 *  - a symbolic link (through any chain of links): what the link finally names
 *    is written as above (a regular file replaced, a missing one created, a
 *    special file written in place); the link itself stays.
 *  - a file with several hard links: the new contents get a name of their
 *    own, so the path names the new file and the other links keep the old
 *    contents (the links are split).
 *  - anything else - a character device (/dev/null, a terminal), a FIFO, a
 *    socket's or a block device's node - is opened and written in place,
 *    never replaced; a commit cannot undo bytes already written there.
 *  - "-" is the standard output (file descriptor 1), written in place and not
 *    closed.
 *  - a directory is refused (EISDIR).
 * An output that is one of the given inputs (the same device and inode, so
 * also through a link, a hard link or another spelling of the path; "-" as
 * an input is the standard input) is refused with CSYS_STATUS_SAME_FILE
 * before anything is written.
 *
 * Failures of the operating system come as CSYS_STATUS_SYSTEM(errno); the
 * errno is csys_statusSystemError(status), for strerror. Every function is a
 * fault-injection point; csys_output_commit releases the output whatever
 * happens. The output handle is plain storage, like a FILE, outside the
 * memory service; csys_file_read's block comes from the memory service.
 */

/** The output names one of the inputs. */
#define CSYS_STATUS_SAME_FILE ((int32_t)0x80010003)
/** A file holds more bytes than the reader was allowed to take. */
#define CSYS_STATUS_FILE_TOO_LARGE ((int32_t)0x80010004)
/** A failure of the operating system, errno e (1 to 4095) in the low 12 bits. */
#define CSYS_STATUS_SYSTEM(e) ((int32_t)(0x80012000u | ((uint32_t)(e) & 0xFFFu)))

/** The errno a CSYS_STATUS_SYSTEM status carries, or 0 for any other status. */
static inline int csys_statusSystemError(int32_t status)
{
    return ((uint32_t)status & 0xFFFFF000u) == 0x80012000u ? (int)((uint32_t)status & 0xFFFu) : 0;
}

/** Flags of csys_output_open. */
#define CSYS_OUTPUT_NAMED_TEMPORARY 1 /* a named temporary even where an unnamed one exists */

/** How csys_output_open reaches the target (csys_output_getKind). */
#define CSYS_OUTPUT_REPLACES 1 /* a temporary renamed over a regular file at the commit */
#define CSYS_OUTPUT_CREATES 2  /* a temporary given the new name at the commit */
#define CSYS_OUTPUT_IN_PLACE 3 /* written in place: a special file or the standard output */

/** An output being written: made by csys_output_open, ended by
 *  csys_output_commit or csys_output_discard. */
typedef struct csys_output csys_output;

/**
 * Opens path for writing its whole contents anew, as the rules above say.
 * path:       the file to write, or "-" for the standard output.
 * flags:      0 or CSYS_OUTPUT_NAMED_TEMPORARY.
 * inputs:     inputCount paths ("-" the standard input) that the output must
 *             not be; an input that names nothing is no conflict. Null only
 *             when inputCount is 0.
 * output:     receives the output; written only on success.
 * Returns 0, CSYS_STATUS_BAD_ARGUMENT (a null or empty path, a null output,
 * inputCount < 0), CSYS_STATUS_SAME_FILE, CSYS_STATUS_OUT_OF_MEMORY or
 * CSYS_STATUS_SYSTEM(errno): EISDIR for a directory, EACCES for a file or
 * directory the caller may not write, ENOENT for a missing directory, ELOOP
 * for a cycle of links, ... Nothing exists to be cleaned up after a failure.
 */
CSYS_API int32_t csys_output_open(const char *path, int32_t flags, const char *const *inputs,
                                  int32_t inputCount, csys_output **output);

/**
 * Appends size bytes to the output (all of them: short writes are resumed).
 * After a failure every later write and the commit fail with the same status.
 * Returns 0, CSYS_STATUS_BAD_ARGUMENT (null output, size < 0, null data with
 * size > 0) or CSYS_STATUS_SYSTEM(errno) (ENOSPC, EPIPE, EIO, ...).
 */
CSYS_API int32_t csys_output_write(csys_output *output, const void *data, intptr_t size);

/** The way the output reaches its target: CSYS_OUTPUT_REPLACES,
 *  CSYS_OUTPUT_CREATES or CSYS_OUTPUT_IN_PLACE in *kind. Returns 0 or
 *  CSYS_STATUS_BAD_ARGUMENT. */
CSYS_API int32_t csys_output_getKind(const csys_output *output, int32_t *kind);

/**
 * Finishes the output: a temporary is flushed to disk and takes the target's
 * name, the directory flushed after; a file written in place is flushed
 * where the file allows it (fsync) and closed (the standard output is left
 * open). On any failure (an earlier write's included) a temporary is removed
 * and the target is as it was before the open. *output is released and
 * nulled in every case; a null *output is a success that does nothing.
 * Returns 0, CSYS_STATUS_BAD_ARGUMENT (output null) or the failure.
 */
CSYS_API int32_t csys_output_commit(csys_output **output);

/**
 * Abandons the output: a temporary is removed, the target left as it was (a
 * file written in place keeps what was written). *output is released and
 * nulled; a null *output does nothing. Returns 0, or CSYS_STATUS_BAD_ARGUMENT
 * when output is null. A release: fault injection fails it only in
 * CSYS_FAULT_RELEASES mode, at entry, having done nothing (call it again).
 */
CSYS_API int32_t csys_output_discard(csys_output **output);

/**
 * Reads a whole file into a block of the memory service: path "-" is the
 * standard input. The block grows with the bytes actually read (from a
 * regular file, its size as it stands; from a pipe, doubling as bytes
 * arrive), never with what the contents claim, and never beyond limit + 1
 * bytes; the block holds size bytes and a zero byte after them.
 * limit:  the most bytes accepted, >= 0.
 * data:   receives the block (release it with csys_memory_free_internal);
 *         written only on success.
 * size:   receives the bytes read; written only on success.
 * Returns 0, CSYS_STATUS_BAD_ARGUMENT, CSYS_STATUS_FILE_TOO_LARGE (more than
 * limit bytes), CSYS_STATUS_OUT_OF_MEMORY or CSYS_STATUS_SYSTEM(errno)
 * (ENOENT, EACCES, EISDIR for a directory, EIO, ...).
 */
CSYS_API int32_t csys_file_read(const char *path, intptr_t limit, void **data, intptr_t *size);

/* ---- Fault injection (test control) -------------------------------------
 *
 * Every status-returning service of the sibling modules is a fault-injection
 * point: on entry it calls csys_faultInjection_check_. While armed, the calling
 * thread's points are counted from 1; the point whose number is the target
 * (transient mode), or every point from the target on (persistent mode), is
 * handed the armed status. A negative armed status makes the service fail at
 * entry having done nothing; a positive one lets it do its work and report
 * that positive status instead of 0 (a "success with information").
 * Releases (destructs, csys_memory_free_internal) are counted and failed only
 * in CSYS_FAULT_RELEASES mode, so that an operation's clean-up never leaks
 * under ordinary injection. The state is thread-local: parallel tests on
 * different threads do not disturb each other.
 */

/** Mode bits for csys_faultInjection_arm. */
#define CSYS_FAULT_TRANSIENT 0  /* only the target point fails */
#define CSYS_FAULT_PERSISTENT 1 /* the target point and every later one fail */
#define CSYS_FAULT_RELEASES 2   /* releases are counted and failed too */

/** A status for tests to inject that no service produces by itself. */
#define CSYS_STATUS_INJECTED_FAULT ((int32_t)0x80010F01)

/**
 * Arms the calling thread's injection: the target-th point from now (target >= 1)
 * receives status, as mode says. Resets the counters. Always returns 0;
 * target < 1 disarms.
 */
CSYS_API int32_t csys_faultInjection_arm(int64_t target, int32_t status, int32_t mode);

/** Disarms the calling thread's injection; counters keep their values. Returns 0. */
CSYS_API int32_t csys_faultInjection_disarm(void);

/**
 * Counters since the last arm: points counted, and points that were handed
 * the armed status. Either pointer may be null. Returns 0.
 */
CSYS_API int32_t csys_faultInjection_counters(int64_t *points, int64_t *delivered);

/**
 * Called by every service at entry. isRelease is nonzero for release services.
 * Returns 0 when the point is not chosen, else the armed status.
 * For use by the sibling modules only.
 */
CSYS_API int32_t csys_faultInjection_check_(int32_t isRelease);

/**
 * Combines a service's own status with the value of csys_faultInjection_check_
 * for a positive injected status: a failing status stands; a success becomes
 * the injected positive status when there is one.
 */
static inline int32_t csys_faultInjection_result_(int32_t injected, int32_t status)
{
    return (status < 0 || injected <= 0) ? status : injected;
}

#ifdef __cplusplus
}
#endif

#endif /* CSYS_H */
