// Memory service: every block of every sibling module comes from here, so tests
// can count allocations and fail them on purpose.
#include <mthb/csys.h>

#include <malloc.h>

#include <cstdlib>

namespace {

// Counts are kept per thread: a block allocated on one thread and freed on another raises the
// first thread's live counts and lowers the second's, which can then go below zero.
struct ThreadStatistics {
    int64_t allocations = 0;
    int64_t liveBlocks = 0;
    int64_t liveBytes = 0;
    int64_t peakBytes = 0;
};

// Initial-exec: one thread-pointer-relative load per service call instead of
// a call into the dynamic loader; the state is a few bytes of static TLS.
__attribute__((tls_model("initial-exec"))) thread_local ThreadStatistics statistics;

} // namespace

extern "C" {

CSYS_API int32_t csys_memory_alloc_internal(intptr_t size, void **block)
{
    // The fault check runs before the arguments are looked at. A negative value ends the call at
    // once; any other is handed to csys_faultInjection_result_ together with the real status.
    const int32_t injected = csys_faultInjection_check_(0);
    if (injected < 0)
        return injected;
    if (size < 0 || block == nullptr)
        return CSYS_STATUS_BAD_ARGUMENT;
    // malloc(0) may return null, which would read as out of memory, so a zero size asks for one
    // byte.
    void *p = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
    if (p == nullptr)
        return CSYS_STATUS_OUT_OF_MEMORY;
    ++statistics.allocations;
    ++statistics.liveBlocks;
    // Counts the usable size, which can exceed the request; free can then subtract the same number
    // without a stored size.
    statistics.liveBytes += static_cast<int64_t>(malloc_usable_size(p));
    if (statistics.liveBytes > statistics.peakBytes)
        statistics.peakBytes = statistics.liveBytes;
    *block = p;
    return csys_faultInjection_result_(injected, 0);
}

CSYS_API int32_t csys_memory_free_internal(void **pointer)
{
    const int32_t injected = csys_faultInjection_check_(1);
    if (injected < 0)
        return injected;
    if (pointer == nullptr)
        return CSYS_STATUS_BAD_ARGUMENT;
    if (*pointer != nullptr) {
        // The size must be read while the block still exists, so this comes before std::free.
        statistics.liveBytes -= static_cast<int64_t>(malloc_usable_size(*pointer));
        std::free(*pointer);
        *pointer = nullptr;
        --statistics.liveBlocks;
    }
    return csys_faultInjection_result_(injected, 0);
}

CSYS_API int32_t csys_memory_allocWithTable(const csys_memoryTable *table, intptr_t size,
                                            void **block)
{
    // Delegating before the fault check keeps it to one check per call, since the internal
    // function makes its own.
    if (table == nullptr)
        return csys_memory_alloc_internal(size, block);
    const int32_t injected = csys_faultInjection_check_(0);
    if (injected < 0)
        return injected;
    if (size < 0 || block == nullptr || table->alloc == nullptr)
        return CSYS_STATUS_BAD_ARGUMENT;
    // No counter is touched here; blocks from a table show up in the statistics only if its alloc
    // counts them.
    return csys_faultInjection_result_(injected, table->alloc(table->context, size, block));
}

CSYS_API int32_t csys_memory_freeWithTable(const csys_memoryTable *table, void **pointer)
{
    if (table == nullptr)
        return csys_memory_free_internal(pointer);
    const int32_t injected = csys_faultInjection_check_(1);
    if (injected < 0)
        return injected;
    if (pointer == nullptr || table->free == nullptr)
        return CSYS_STATUS_BAD_ARGUMENT;
    // A null block succeeds without calling the table's free. For other blocks, clearing *pointer
    // is left to that function.
    if (*pointer == nullptr)
        return csys_faultInjection_result_(injected, 0);
    return csys_faultInjection_result_(injected, table->free(table->context, pointer));
}

CSYS_API int32_t csys_memory_statistics(int64_t *allocations, int64_t *liveBlocks)
{
    if (allocations != nullptr)
        *allocations = statistics.allocations;
    if (liveBlocks != nullptr)
        *liveBlocks = statistics.liveBlocks;
    return 0;
}

CSYS_API int32_t csys_memory_byteStatistics(int64_t *liveBytes, int64_t *peakBytes)
{
    if (liveBytes != nullptr)
        *liveBytes = statistics.liveBytes;
    if (peakBytes != nullptr)
        *peakBytes = statistics.peakBytes;
    return 0;
}

CSYS_API int32_t csys_memory_resetPeakBytes(void)
{
    // Restarts from the live bytes, not zero, so the peak is not below what is still held: live
    // 100 and peak 150 become 100 and 100.
    statistics.peakBytes = statistics.liveBytes;
    return 0;
}

} // extern "C"
