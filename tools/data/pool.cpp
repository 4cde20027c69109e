// pool.cpp - the workers of data_pool: each waits for the next job, takes its
// tasks one at a time from a shared counter and reports when it has no more.
#include "pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <sched.h>
#include <thread>
#include <vector>

// One job's state, shared by the caller and the workers. The job's fields change under lock;
// work() reads tasks, task and context without it, which holds because data_pool_run waits for
// busy to reach 0 before it returns, so no worker is inside work() when the next job is written.
struct data_pool {
    std::mutex lock;
    std::condition_variable wake; // a new job, or the end
    std::condition_variable done; // a worker finished its share of the job
    uint64_t generation = 0;      // jobs started
    bool stopping = false;
    int32_t busy = 0;             // workers still in the current job
    int32_t tasks = 0;
    void (*task)(void *, int32_t) = nullptr;
    void *context = nullptr;
    std::atomic<int32_t> next{0};
    std::vector<std::thread> workers;

    // Takes tasks of the current job until there are none.
    void work()
    {
        // A thread's last fetch_add overshoots, so next ends above tasks. Relaxed order is enough:
        // the counter hands out distinct numbers, and the lock publishes the job itself.
        for (int32_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < tasks;)
            task(context, k);
    }

    void loop()
    {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            // Comparing generations, not just being woken, lets a worker that reaches this wait
            // after the notify still see the job.
            wake.wait(guard, [&] { return stopping || generation != seen; });
            if (stopping)
                return;
            seen = generation;
            guard.unlock();
            work();
            guard.lock();
            if (--busy == 0)
                done.notify_one();
        }
    }
};

extern "C" int32_t data_processorCount(void)
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
    // hardware_concurrency may return 0 when it cannot tell.
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int32_t>(hardware) : 1;
}

extern "C" int data_pool_new(int32_t threads, data_pool **pool)
{
    *pool = nullptr;
    if (threads < 1 || threads > 1024)
        return 1;
    data_pool *made = new (std::nothrow) data_pool;
    if (!made)
        return 1;
    try {
        made->workers.reserve(static_cast<size_t>(threads - 1));
        for (int32_t k = 1; k < threads; ++k)
            made->workers.emplace_back([made] { made->loop(); });
    } catch (...) {
        // Joins the workers already started; destroying a joinable std::thread would end the
        // program.
        data_pool_delete(&made);
        return 1;
    }
    *pool = made;
    return 0;
}

extern "C" int32_t data_pool_threads(const data_pool *pool)
{
    return pool ? static_cast<int32_t>(pool->workers.size()) + 1 : 1;
}

extern "C" void data_pool_run(data_pool *pool, int32_t tasks, void (*task)(void *, int32_t), void *context)
{
    if (!pool || pool->workers.empty() || tasks <= 1) {
        for (int32_t k = 0; k < tasks; ++k)
            task(context, k);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(pool->lock);
        pool->tasks = tasks;
        pool->task = task;
        pool->context = context;
        pool->next.store(0, std::memory_order_relaxed);
        // Every worker is counted, even with fewer tasks than workers: each must wake and report,
        // or the wait below would not end.
        pool->busy = static_cast<int32_t>(pool->workers.size());
        ++pool->generation;
    }
    pool->wake.notify_all();
    pool->work();
    std::unique_lock<std::mutex> guard(pool->lock);
    pool->done.wait(guard, [&] { return pool->busy == 0; });
}

extern "C" void data_pool_delete(data_pool **pool)
{
    if (!pool || !*pool)
        return;
    data_pool *p = *pool;
    {
        // Under the lock, a worker cannot test stopping and then miss the notify before it sleeps.
        std::lock_guard<std::mutex> guard(p->lock);
        p->stopping = true;
    }
    p->wake.notify_all();
    for (std::thread &worker : p->workers)
        if (worker.joinable())
            worker.join();
    delete p;
    *pool = nullptr;
}
