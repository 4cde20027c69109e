// Fault-injection walk, as SQLite tests its allocator: run an operation with the
// N-th service call failing, for N = 1, 2, ... until it runs without a fault, and
// check at every N that the injected status comes back and nothing leaked.
#pragma once

#include <mthb/csys.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace testing_support {

// Blocks of the default memory service held by this thread right now.
inline int64_t liveBlocks()
{
    int64_t live = 0;
    csys_memory_statistics(nullptr, &live);
    return live;
}

// Allocations made by this thread so far.
inline int64_t allocations()
{
    int64_t count = 0;
    csys_memory_statistics(&count, nullptr);
    return count;
}

// The most bytes of the default memory service this thread held at once
// while body ran, above what it held before.
template <class Body>
int64_t peakBytesOf(Body body)
{
    int64_t before = 0, peak = 0;
    csys_memory_resetPeakBytes();
    csys_memory_byteStatistics(&before, nullptr);
    body();
    csys_memory_byteStatistics(nullptr, &peak);
    return peak - before;
}

// Handed to the body of a walk: arm() just before the operation under test,
// disarm() right after it, so set-up and checks run without faults.
class FaultPoint {
public:
    FaultPoint(int64_t n, int32_t status, int32_t mode) : n_(n), status_(status), mode_(mode) {}
    void arm() const { csys_faultInjection_arm(n_, status_, mode_); }
    void disarm() const { csys_faultInjection_disarm(); }
    int64_t delivered() const
    {
        int64_t d = 0;
        csys_faultInjection_counters(nullptr, &d);
        return d;
    }
    int64_t n() const { return n_; }
    int32_t status() const { return status_; }

private:
    int64_t n_;
    int32_t status_;
    int32_t mode_;
};

struct WalkOptions {
    int32_t mode = CSYS_FAULT_TRANSIENT;
    int32_t status = CSYS_STATUS_INJECTED_FAULT;
    int64_t limit = 1000000;
};

// body(FaultPoint&) sets up, arms, runs the operation, disarms, checks the
// records and tears down; it returns the operation's status. The walk checks
// the status and that the body as a whole leaked no block. Returns the number
// of failure points walked (the N at which the operation first ran clean, less one).
template <class Body>
int64_t walkFaults(Body body, WalkOptions options = {})
{
    for (int64_t n = 1; n < options.limit; ++n) {
        const int64_t before = liveBlocks();
        FaultPoint point(n, options.status, options.mode);
        const int32_t status = body(point);
        const int64_t delivered = point.delivered();
        point.disarm();
        EXPECT_EQ(before, liveBlocks()) << "blocks leaked with fault point " << n;
        if (delivered == 0) {
            EXPECT_GE(status, 0) << "failed without an injected fault at point " << n;
            return n - 1;
        }
        EXPECT_EQ(options.status, status) << "injected status not returned at point " << n;
        if (::testing::Test::HasFailure())
            return n;
    }
    ADD_FAILURE() << "operation never ran clean";
    return options.limit;
}

} // namespace testing_support
