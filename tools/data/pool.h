/*
 * pool.h - the threads of a program: a fixed set of workers that run the
 * tasks of one job at a time, the calling thread taking part. The programs
 * parse, score and format in parallel with it; the mthb library itself
 * starts no threads.
 */
#ifndef MTHB_DATA_POOL_H
#define MTHB_DATA_POOL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct data_pool data_pool;

/* The processors this process may run on (its CPU affinity), at least 1. */
int32_t data_processorCount(void);

/* Makes a pool of `threads` threads in all (threads - 1 workers besides the
 * caller), 1 to 1024. Returns 0, or nonzero when the threads or memory cannot
 * be had (*pool then NULL). */
int data_pool_new(int32_t threads, data_pool **pool);

/* The threads of the pool (the caller included); 1 for a NULL pool. */
int32_t data_pool_threads(const data_pool *pool);

/* Runs task(context, k) for k = 0 .. tasks - 1 on the pool's threads (on the
 * calling thread alone for a NULL pool) and returns when every task is done.
 * Tasks are handed out in order of k, each to the next free thread. One job
 * at a time: run is called by one thread. */
void data_pool_run(data_pool *pool, int32_t tasks, void (*task)(void *context, int32_t k), void *context);

/* Stops and joins the workers; *pool becomes NULL. Safe on NULL. */
void data_pool_delete(data_pool **pool);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_DATA_POOL_H */
