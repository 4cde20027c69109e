// Registration of the benchmark cases. Every case is named
// "<operation>/<shape>/<implementation>", the implementation being mthb,
// baseline or opencv, so that ratios.py pairs the rows of one case.
#pragma once

#include <mthb/mthb.h>

#include <benchmark/benchmark.h>

#include <cstdint>

namespace bench {

void registerScoring();
void registerTraining();
void registerOpenCv(); // registers nothing when OpenCV is not built in

// Compares every library case with its baseline once; returns the number of
// disagreements (each is printed).
int selfCheck();

// Counts the allocations made through the memory service during a benchmark
// and reports them per iteration in the "allocs" counter.
class AllocationCounter {
public:
    AllocationCounter() { (void)csys_memory_statistics(&start_, nullptr); }
    void report(benchmark::State &state) const
    {
        int64_t now = 0;
        (void)csys_memory_statistics(&now, nullptr);
        state.counters["allocs"] =
            benchmark::Counter(static_cast<double>(now - start_), benchmark::Counter::kAvgIterations);
    }

private:
    int64_t start_ = 0;
};

} // namespace bench
