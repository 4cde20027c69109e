/*
 * csys.h - system services: memory, the clean-up executor and fault injection.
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
