// Registration of the benchmark cases. Every case is named
// "<operation>/<shape>/<implementation>", the implementation being mthb,
// baseline, eigen or opencv, so that ratios.py pairs the rows of one case.
// Training on a data set is named "train/<implementation>/<data set>", adapt
// being the library's. Cases that process many samples per iteration set the
// "samples" counter; the table then gives their times per sample.
#pragma once

#include <mthb/mthb.h>

#include <benchmark/benchmark.h>

#include <cstdint>

namespace bench {

void registerScoring();
void registerTraining();
void registerOpenCv(); // registers nothing when OpenCV is not built in
void registerEigen();  // registers nothing when Eigen is not built in
void registerBlock();  // block scoring beside Eigen and the FMA peak
void registerFactor(); // the factorisations of large densities
void registerParser(); // the tools' reader and writer of data
void registerFit();    // block training beside Eigen's batch moments

// Compares every library case with its baseline once; returns the number of
// disagreements (each is printed).
int selfCheck();

// Reports the number of samples one iteration processes (see above).
inline void reportSamples(benchmark::State &state, int samples)
{
    state.counters["samples"] = static_cast<double>(samples);
}

// Counts the allocations made through the memory service during a benchmark
// and reports them per library call in the "allocs" counter (an iteration
// making callsPerIteration calls).
class AllocationCounter {
public:
    AllocationCounter() { (void)csys_memory_statistics(&start_, nullptr); }
    void report(benchmark::State &state, int callsPerIteration = 1) const
    {
        int64_t now = 0;
        (void)csys_memory_statistics(&now, nullptr);
        state.counters["allocs"] = benchmark::Counter(
            static_cast<double>(now - start_) / callsPerIteration, benchmark::Counter::kAvgIterations);
    }

private:
    int64_t start_ = 0;
};

} // namespace bench
