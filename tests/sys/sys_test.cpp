// The system module: memory accounting, the clean-up executor's three properties
// and fault injection.
#include <mthb/csys.h>
#include "faultWalk.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <thread>
#include <vector>

using testing_support::liveBlocks;

// Checks the system module through its public calls: the executor that runs a list of clean-up
// entries, the memory service with its counts of blocks and bytes, and the faults that make chosen
// service calls fail. The executor tests share a release function that logs into a global vector,
// so both the choice and the order of releases can be compared. The accounting tests measure
// against counts taken at their start, not against zero. The fault tests arm, make their calls and
// disarm again, since a fault left armed could reach later calls on the same thread.
static_assert(sizeof(void *) != 8 || sizeof(csys_cleanupEntry) == 24, "entry is 24 bytes");
// With pointers of another size the first operand is true and the check passes, so the layout is
// fixed for 8-byte pointers only. Two 4-byte fields and two pointers fill the 24 bytes without
// padding.
static_assert(sizeof(void *) != 8 || offsetof(csys_cleanupEntry, sequence) == 0, "sequence at 0");
static_assert(sizeof(void *) != 8 || offsetof(csys_cleanupEntry, kind) == 4, "kind at 4");
static_assert(sizeof(void *) != 8 || offsetof(csys_cleanupEntry, object) == 8, "object at 8");
static_assert(sizeof(void *) != 8 || offsetof(csys_cleanupEntry, destroy) == 16, "destroy at 16");

namespace {

// A destroy that records which objects it released, and in which order.
std::vector<int> released;
// What recordRelease returns; a test sets it negative to make its releases fail.
int32_t releaseStatus = 0;

// Logs the id before returning the status, so a release that reports failure still shows up as
// having run.
int32_t recordRelease(void *object)
{
    released.push_back(*static_cast<int *>(object));
    return releaseStatus;
}

// The entries point into ids of the same fixture object, and each test gets a fresh fixture. Even
// ids run on failure only and odd ids in both cases, so the expected logs can be read straight off
// the ids.
struct ExecutorTest : ::testing::Test {
    void SetUp() override
    {
        // The log and the status are globals that outlive the fixture, so they would carry over
        // from the test before.
        released.clear();
        releaseStatus = 0;
    }
    int ids[4] = {0, 1, 2, 3};
    csys_cleanupEntry entries[4] = {
        {0, CSYS_CLEANUP_ON_FAILURE, &ids[0], recordRelease},
        {1, CSYS_CLEANUP_ALWAYS, &ids[1], recordRelease},
        {2, CSYS_CLEANUP_ON_FAILURE, &ids[2], recordRelease},
        {3, CSYS_CLEANUP_ALWAYS, &ids[3], recordRelease},
    };
};

} // namespace

TEST_F(ExecutorTest, SuccessRunsOnlyAlwaysEntries)
{
    int32_t count = 4;
    int32_t status = 7; // a positive success stays as it is
    ASSERT_EQ(0, csys_cleanupExecute_(entries, &count, &status, -1));
    // Entries run from last to first, so 3 comes before 1; the on-failure entries 2 and 0 are
    // skipped.
    EXPECT_EQ((std::vector<int>{3, 1}), released);
    EXPECT_EQ(7, status);
    EXPECT_EQ(0, count);
}

TEST_F(ExecutorTest, FailureRunsEveryEntryOnceAndKeepsTheStatus)
{
    int32_t count = 4;
    int32_t status = CSYS_STATUS_INJECTED_FAULT;
    releaseStatus = CSYS_STATUS_BAD_ARGUMENT; // a failing release does not replace the first failure
    ASSERT_EQ(0, csys_cleanupExecute_(entries, &count, &status, -1));
    EXPECT_EQ((std::vector<int>{3, 2, 1, 0}), released);
    EXPECT_EQ(CSYS_STATUS_INJECTED_FAULT, status);
    // The count is cleared, so a second run releases nothing twice.
    ASSERT_EQ(0, csys_cleanupExecute_(entries, &count, &status, -1));
    // Still the four releases of the first run.
    EXPECT_EQ(4u, released.size());
}

TEST_F(ExecutorTest, OnlyTheCountedPrefixRunsAndAFailedReleaseIsReported)
{
    int32_t count = 2;
    int32_t status = 0;
    releaseStatus = CSYS_STATUS_BAD_ARGUMENT;
    ASSERT_EQ(0, csys_cleanupExecute_(entries, &count, &status, -1));
    // Entry 1 fails while the list runs, yet the on-failure entry 0 stays out: the status held at
    // the start decides which entries run.
    EXPECT_EQ((std::vector<int>{1}), released);
    // The status was 0, so the failed release takes its place; an earlier failure would have been
    // kept, as in the test above.
    EXPECT_EQ(CSYS_STATUS_BAD_ARGUMENT, status);
}

TEST_F(ExecutorTest, EmptyListAndBadArguments)
{
    int32_t count = 0;
    int32_t status = 0;
    // A null list is accepted only together with a count of 0; the same call with a count of 1 is
    // refused.
    EXPECT_EQ(0, csys_cleanupExecute_(nullptr, &count, &status, -1));
    count = 1;
    EXPECT_EQ(CSYS_STATUS_BAD_ARGUMENT, csys_cleanupExecute_(nullptr, &count, &status, -1));
    EXPECT_EQ(CSYS_STATUS_BAD_ARGUMENT, csys_cleanupExecute_(entries, nullptr, &status, -1));
    EXPECT_EQ(CSYS_STATUS_BAD_ARGUMENT, csys_cleanupExecute_(entries, &count, nullptr, -1));
    EXPECT_TRUE(released.empty());
}

TEST(Memory, AllocateReleaseAndAccounting)
{
    const int64_t live = liveBlocks();
    const int64_t made = testing_support::allocations();
    void *a = nullptr;
    void *b = nullptr;
    ASSERT_EQ(0, csys_memory_alloc_internal(64, &a));
    ASSERT_EQ(0, csys_memory_alloc_internal(0, &b)); // a zero-size block is still a block
    EXPECT_NE(nullptr, a);
    // The zero-size block has an address of its own and is counted like the other one, so it must
    // be released too.
    EXPECT_NE(a, b);
    EXPECT_EQ(live + 2, liveBlocks());
    EXPECT_EQ(made + 2, testing_support::allocations());
    EXPECT_EQ(0, csys_memory_free_internal(&a));
    EXPECT_EQ(nullptr, a);
    EXPECT_EQ(0, csys_memory_free_internal(&a)); // null is a no-op
    EXPECT_EQ(0, csys_memory_free_internal(&b));
    EXPECT_EQ(live, liveBlocks());

    // Any known non-null address will do as a marker: it shows that the refused call did not write
    // to its output.
    void *untouched = &a;
    EXPECT_EQ(CSYS_STATUS_BAD_ARGUMENT, csys_memory_alloc_internal(-1, &untouched));
    EXPECT_EQ(static_cast<void *>(&a), untouched);
    EXPECT_EQ(CSYS_STATUS_BAD_ARGUMENT, csys_memory_alloc_internal(8, nullptr));
    EXPECT_EQ(CSYS_STATUS_BAD_ARGUMENT, csys_memory_free_internal(nullptr));
    // The size is not negative, so it passes as an argument and fails as an allocation, with a
    // different status.
    EXPECT_EQ(CSYS_STATUS_OUT_OF_MEMORY,
              csys_memory_alloc_internal(INTPTR_MAX, &untouched));
}

TEST(Memory, LiveAndPeakBytes)
{
    int64_t live = 0, peak = 0;
    // Resetting lowers the peak to what is held now, which gives the test a known starting point.
    ASSERT_EQ(0, csys_memory_resetPeakBytes());
    ASSERT_EQ(0, csys_memory_byteStatistics(&live, &peak));
    EXPECT_EQ(live, peak);
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(0, csys_memory_alloc_internal(1000, &a));
    ASSERT_EQ(0, csys_memory_alloc_internal(3000, &b));
    int64_t held = 0;
    ASSERT_EQ(0, csys_memory_byteStatistics(&held, nullptr));
    EXPECT_GE(held - live, 4000);
    EXPECT_LE(held - live, 4000 + 64); // usable sizes round up a little
    // The large block goes before the next one comes: 4000 bytes held, then 1000, then 1500. The
    // peak must stay at the 4000 mark, where a running sum would show 4500.
    ASSERT_EQ(0, csys_memory_free_internal(&b));
    void *c = nullptr;
    ASSERT_EQ(0, csys_memory_alloc_internal(500, &c));
    int64_t now = 0, most = 0;
    ASSERT_EQ(0, csys_memory_byteStatistics(&now, &most));
    EXPECT_EQ(held, most) << "the peak is the most held at once, not the sum";
    EXPECT_GE(now - live, 1500);
    ASSERT_EQ(0, csys_memory_free_internal(&a));
    ASSERT_EQ(0, csys_memory_free_internal(&c));
    ASSERT_EQ(0, csys_memory_byteStatistics(&now, nullptr));
    EXPECT_EQ(live, now);
    // With everything released, a reset must bring the peak back down to the starting level.
    ASSERT_EQ(0, csys_memory_resetPeakBytes());
    ASSERT_EQ(0, csys_memory_byteStatistics(nullptr, &most));
    EXPECT_EQ(live, most);
}

namespace {
// Passed as the table's context, so the counts belong to one table and need no globals.
struct CountingTable {
    int allocs = 0;
    int frees = 0;
};
// Counts the call, then forwards to the default service, so the block must be released through
// that service too, as tableFree does.
int32_t tableAlloc(void *context, intptr_t size, void **block)
{
    ++static_cast<CountingTable *>(context)->allocs;
    return csys_memory_alloc_internal(size, block);
}
int32_t tableFree(void *context, void **pointer)
{
    ++static_cast<CountingTable *>(context)->frees;
    return csys_memory_free_internal(pointer);
}
} // namespace

TEST(Memory, TablesRouteToTheirAllocator)
{
    CountingTable counts;
    const csys_memoryTable table = {tableAlloc, tableFree, &counts};
    void *p = nullptr;
    ASSERT_EQ(0, csys_memory_allocWithTable(&table, 16, &p));
    ASSERT_EQ(0, csys_memory_freeWithTable(&table, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(1, counts.allocs);
    EXPECT_EQ(1, counts.frees);
    ASSERT_EQ(0, csys_memory_allocWithTable(nullptr, 16, &p)); // null table: default service
    ASSERT_EQ(0, csys_memory_freeWithTable(nullptr, &p));
    // Still 1: the allocation with a null table did not go through the counting one.
    EXPECT_EQ(1, counts.allocs);
}

TEST(FaultInjection, TransientPersistentAndPositiveStatuses)
{
    void *blocks[4] = {};
    struct Case {
        int32_t mode;
        int32_t status;
        std::vector<int32_t> expected; // statuses of four allocations
    } cases[] = {
        {CSYS_FAULT_TRANSIENT, CSYS_STATUS_INJECTED_FAULT, {0, CSYS_STATUS_INJECTED_FAULT, 0, 0}},
        {CSYS_FAULT_PERSISTENT, CSYS_STATUS_INJECTED_FAULT,
         {0, CSYS_STATUS_INJECTED_FAULT, CSYS_STATUS_INJECTED_FAULT, CSYS_STATUS_INJECTED_FAULT}},
        {CSYS_FAULT_TRANSIENT, 5, {0, 5, 0, 0}}, // a positive status: the work is done
    };
    for (const Case &c : cases) {
        const int64_t live = liveBlocks();
        // Armed for the second call, so the first allocation succeeds in each case.
        csys_faultInjection_arm(2, c.status, c.mode);
        std::vector<int32_t> got;
        for (void *&b : blocks) {
            // Cleared first, so a pointer that is still null afterwards means that the call made
            // no block.
            b = nullptr;
            got.push_back(csys_memory_alloc_internal(8, &b));
        }
        csys_faultInjection_disarm();
        EXPECT_EQ(c.expected, got);
        int64_t points = 0, delivered = 0;
        csys_faultInjection_counters(&points, &delivered);
        // Calls are counted whether or not they fail, and the counters can still be read after
        // disarming.
        EXPECT_EQ(4, points);
        // A persistent fault hits calls 2, 3 and 4; a transient one hits call 2 alone.
        EXPECT_EQ(c.mode == CSYS_FAULT_PERSISTENT ? 3 : 1, delivered);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(got[i] >= 0, blocks[i] != nullptr) << "a failed service did nothing";
        // Releasing the null entries of failed calls does nothing, so the loop needs no check.
        for (void *&b : blocks)
            csys_memory_free_internal(&b);
        EXPECT_EQ(live, liveBlocks());
    }
}

TEST(FaultInjection, ReleasesFailOnlyWhenAsked)
{
    void *p = nullptr;
    ASSERT_EQ(0, csys_memory_alloc_internal(8, &p));
    csys_faultInjection_arm(1, CSYS_STATUS_INJECTED_FAULT, CSYS_FAULT_TRANSIENT);
    EXPECT_EQ(0, csys_memory_free_internal(&p));
    int64_t points = -1;
    csys_faultInjection_counters(&points, nullptr);
    EXPECT_EQ(0, points); // the release was not even counted
    csys_faultInjection_disarm();
    ASSERT_EQ(0, csys_memory_alloc_internal(8, &p));
    // With this mode the release itself is counted as point 1, and so it fails.
    csys_faultInjection_arm(1, CSYS_STATUS_INJECTED_FAULT, CSYS_FAULT_RELEASES);
    EXPECT_EQ(CSYS_STATUS_INJECTED_FAULT, csys_memory_free_internal(&p));
    EXPECT_NE(nullptr, p); // the failed release kept the block
    csys_faultInjection_disarm();
    // The block is still owned after the failed release, so it has to be released again.
    EXPECT_EQ(0, csys_memory_free_internal(&p));
}

TEST(FaultInjection, StateIsPerThread)
{
    csys_faultInjection_arm(1, CSYS_STATUS_INJECTED_FAULT, CSYS_FAULT_PERSISTENT);
    // Starts at -1, so the 0 expected below can only come from the thread's allocation.
    int32_t other = -1;
    std::thread t([&] {
        void *p = nullptr;
        other = csys_memory_alloc_internal(8, &p);
        csys_memory_free_internal(&p);
    });
    // Joined before other is read, since the thread writes it without a lock.
    t.join();
    void *q = nullptr;
    // The fault is still armed on this thread; the other thread's allocation neither met it nor
    // cleared it.
    EXPECT_EQ(CSYS_STATUS_INJECTED_FAULT, csys_memory_alloc_internal(8, &q));
    csys_faultInjection_disarm();
    EXPECT_EQ(0, other);
}

TEST(FaultInjection, WalkVisitsEveryPoint)
{
    // Three allocations in a row: the walk must see three failure points and
    // report each injected status with nothing leaked.
    auto body = [](const testing_support::FaultPoint &fp) {
        void *p[3] = {};
        int32_t s = 0;
        fp.arm();
        // Allocating stops at the first failure, so s keeps the injected status for the walk to
        // compare. A fault at point 2 leaves one block made and two pointers null.
        for (void *&b : p)
            if (s >= 0)
                s = csys_memory_alloc_internal(8, &b);
        fp.disarm();
        // Runs after disarming and on each path, so blocks made before the fault are released as
        // well.
        for (void *&b : p)
            csys_memory_free_internal(&b);
        return s;
    };
    EXPECT_EQ(3, testing_support::walkFaults(body));
}
