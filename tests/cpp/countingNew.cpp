// The global operator new and delete of a test program, counted (see
// countingNew.hpp); in a file of their own, so that no caller's inlined
// allocation meets them.
#include "countingNew.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace {

std::atomic<int64_t> callCount{0}, liveBytes{0}, peak{0};

void *obtain(std::size_t size)
{
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    ++callCount;
    const int64_t now = liveBytes += static_cast<int64_t>(malloc_usable_size(p));
    for (int64_t seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);)
        ;
    return p;
}

void release(void *p) noexcept
{
    if (p == nullptr)
        return;
    liveBytes -= static_cast<int64_t>(malloc_usable_size(p));
    std::free(p);
}

} // namespace

namespace counting_new {

int64_t calls() { return callCount.load(); }
int64_t peakBytes() { return peak.load(); }
void resetPeak() { peak.store(liveBytes.load()); }

} // namespace counting_new

void *operator new(std::size_t size) { return obtain(size); }
void *operator new[](std::size_t size) { return obtain(size); }
void operator delete(void *p) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
void operator delete(void *p, std::size_t) noexcept { release(p); }
void operator delete[](void *p, std::size_t) noexcept { release(p); }
