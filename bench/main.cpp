// The benchmark binary: checks every library case against its baseline, then
// runs Google Benchmark over the registered cases. Give --no-self-check to skip
// the comparison (for instance under a profiler, with a filter).
#include "suite.hpp"

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    bool check = true;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-self-check") == 0)
            check = false;
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::AddCustomContext("mthb_build_type", MTHB_BENCH_BUILD_TYPE);
#if defined(MTHB_BENCH_OPENCV)
    benchmark::AddCustomContext("opencv", "yes");
#else
    benchmark::AddCustomContext("opencv", "no");
#endif
#if defined(MTHB_BENCH_EIGEN)
    benchmark::AddCustomContext("eigen", MTHB_BENCH_EIGEN_VERSION);
#else
    benchmark::AddCustomContext("eigen", "no");
#endif
    bench::registerScoring();
    bench::registerOpenCv();
    bench::registerEigen();
    bench::registerTraining();
    bench::registerBlock();
    bench::registerFactor();
    bench::registerParser();
    bench::registerFit();
    if (check && bench::selfCheck() != 0) {
        std::fprintf(stderr, "the library and the baselines disagree; nothing is timed\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
