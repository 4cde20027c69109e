// The factorisations of preparing and of reading a large density, at d = 1000,
// 2000 and 3000: the inverse with its log-determinant (prepare) and the
// pivoted Cholesky verdict on the equilibrated matrix (the readers' check),
// beside Eigen (LLT, and its inverse from the factor) and, when the bench is
// built with LAPACKE, Debian's LAPACK (dpotrf + dpotri; dpstrf for the
// verdict) on one thread and on all cores. Every case reports GFLOPS as d^3
// per inverse and d^3 / 3 per factorisation alone.
#include "fixtures.hpp"
#include "suite.hpp"

#if defined(MTHB_BENCH_EIGEN)
#include <Eigen/Cholesky>
#include <Eigen/Core>
#endif
#if defined(MTHB_BENCH_LAPACK)
#include <lapacke.h>
// Declared by hand for the thread control used below, so the LAPACK build has to link against
// OpenBLAS.
extern "C" void openblas_set_num_threads(int threads);
extern "C" int openblas_get_num_procs(void);
#endif

#include <cmath>
#include <string>
#include <vector>

namespace bench {

namespace {

// s_i s_j 0.9^|i-j|: dense, positive definite, a condition number of a few
// hundred, features in units that differ by powers of two.
std::vector<double> kms(int d)
{
    std::vector<double> a(static_cast<size_t>(d) * static_cast<size_t>(d));
    // Each index contributes a power of two from 2^-2 to 2^2, so the scaling is exact and the
    // diagonal runs from 2^-4 = 0.0625 at i = 0 to 2^4 = 16 at i = 4. The result is symmetric, so
    // it reads the same row by row or column by column.
    for (int i = 0; i < d; ++i)
        for (int j = 0; j < d; ++j)
            a[static_cast<size_t>(i) * static_cast<size_t>(d) + static_cast<size_t>(j)] =
                std::ldexp(std::pow(0.9, std::abs(i - j)), i % 5 - 2 + j % 5 - 2);
    return a;
}

// Ties the library's construct and destruct calls to a scope, so the matrix is released on every
// way out of a benchmark. Copying is deleted because two owners would each destruct the same
// contents.
struct OwnedMatrix {
    cmath_nmmatrix m{};
    OwnedMatrix() { cmath_nmmatrix_construct(&m); }
    ~OwnedMatrix() { cmath_nmmatrix_destruct(&m); }
    OwnedMatrix(const OwnedMatrix &) = delete;
    OwnedMatrix &operator=(const OwnedMatrix &) = delete;
};

// Reports the work of one iteration as cubes * d^3 operations; the counter flag multiplies by the
// iterations and divides by the time. With d = 1000 and cubes = 1 an iteration counts as 1e9
// operations, so 50 ms each reads as 20 GFLOPS.
void rate(benchmark::State &state, int d, double cubes)
{
    state.counters["GFLOPS"] = benchmark::Counter(cubes * std::pow(static_cast<double>(d), 3) * 1e-9,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void inverseMthb(benchmark::State &state, int d)
{
    OwnedMatrix a, inverse;
    // The matrix is filled once, outside the timed loop; the array from kms lives only until the
    // end of this statement.
    require(cmath_nmmatrix_assignElements(&a.m, d, d, kms(d).data()), "assignElements");
    for (auto _ : state) {
        double logAbs = 0.0;
        int32_t sign = 0;
        require(cmath_nmmatrix_inverseLogDeterminant(&a.m, &inverse.m, &logAbs, &sign), "inverseLogDeterminant");
        benchmark::DoNotOptimize(logAbs);
    }
    rate(state, d, 1.0);
}

// The readers' check: the verdict on the unit-diagonal matrix.
void checkMthb(benchmark::State &state, int d)
{
    OwnedMatrix b;
    std::vector<double> a = kms(d);
    // Overwrites every entry of kms with the same matrix without its power-of-two scales, which
    // leaves a diagonal of exactly 1.
    for (int i = 0; i < d; ++i)
        for (int j = 0; j < d; ++j)
            a[static_cast<size_t>(i) * d + j] = std::pow(0.9, std::abs(i - j));
    require(cmath_nmmatrix_assignElements(&b.m, d, d, a.data()), "assignElements");
    for (auto _ : state) {
        int32_t verdict = 0;
        // The tolerance grows with d: at d = 1000 it is 65536 * 1000 * 2.22e-16, about 1.46e-8.
        // checkLapack passes the same expression, so both pivoted factorisations work to one
        // threshold.
        require(cmath_nmmatrix_definiteness(&b.m, 65536.0 * d * 2.220446049250313e-16, &verdict), "definiteness");
        benchmark::DoNotOptimize(verdict);
    }
    rate(state, d, 1.0 / 3.0);
}

#if defined(MTHB_BENCH_EIGEN)
void inverseEigen(benchmark::State &state, int d)
{
    // Copies the mapped array into a matrix of its own, since the kms temporary is gone after this
    // statement. Reading row-major data as column-major is harmless because the matrix is
    // symmetric.
    const Eigen::MatrixXd a = Eigen::Map<const Eigen::MatrixXd>(kms(d).data(), d, d);
    Eigen::MatrixXd inverse(d, d);
    const Eigen::MatrixXd identity = Eigen::MatrixXd::Identity(d, d);
    for (auto _ : state) {
        // Constructing the LLT is what factorises, so it belongs inside the loop; the inverse then
        // comes from solving against the identity.
        const Eigen::LLT<Eigen::MatrixXd> llt(a);
        inverse = llt.solve(identity);
        benchmark::DoNotOptimize(inverse.data());
    }
    rate(state, d, 1.0);
}

void checkEigen(benchmark::State &state, int d)
{
    // Unlike the other two checks, this one keeps the scales of kms and factorises without
    // pivoting; its verdict is the status returned by info().
    const Eigen::MatrixXd a = Eigen::Map<const Eigen::MatrixXd>(kms(d).data(), d, d);
    for (auto _ : state) {
        const Eigen::LLT<Eigen::MatrixXd> llt(a);
        benchmark::DoNotOptimize(llt.info());
    }
    rate(state, d, 1.0 / 3.0);
}
#endif

#if defined(MTHB_BENCH_LAPACK)
void inverseLapack(benchmark::State &state, int d, int threads)
{
    openblas_set_num_threads(threads);
    const std::vector<double> a = kms(d);
    std::vector<double> f(a.size());
    for (auto _ : state) {
        // dpotrf replaces f by its factor and dpotri replaces that by the inverse, so each
        // iteration needs a fresh copy. The copy is timed too, but costs d^2 against d^3. Only the
        // lower triangle receives the inverse.
        f = a;
        // The || stops at the first failure, so dpotri never runs on a failed factor.
        if (LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'L', d, f.data(), d) != 0 ||
            LAPACKE_dpotri(LAPACK_ROW_MAJOR, 'L', d, f.data(), d) != 0) {
            state.SkipWithError("dpotrf/dpotri");
            break;
        }
        benchmark::DoNotOptimize(f.data());
    }
    // The thread count is global to OpenBLAS; resetting it, also after a failed run, keeps an
    // all-cores case from affecting later ones.
    openblas_set_num_threads(1);
    rate(state, d, 1.0);
}

void checkLapack(benchmark::State &state, int d, int threads)
{
    openblas_set_num_threads(threads);
    std::vector<double> a = kms(d);
    // Restores the unit diagonal as in checkMthb, which matters because dpstrf compares its pivots
    // with an absolute tolerance.
    for (int i = 0; i < d; ++i)
        for (int j = 0; j < d; ++j)
            a[static_cast<size_t>(i) * d + j] = std::pow(0.9, std::abs(i - j));
    std::vector<double> f(a.size());
    std::vector<lapack_int> piv(static_cast<size_t>(d));
    for (auto _ : state) {
        f = a;
        lapack_int rank = 0;
        // The verdict is the rank: it equals d when no pivot fell to the tolerance, and a smaller
        // value means the factorisation stopped early.
        LAPACKE_dpstrf(LAPACK_ROW_MAJOR, 'L', d, f.data(), d, piv.data(), &rank, 65536.0 * d * 2.220446049250313e-16);
        benchmark::DoNotOptimize(rank);
    }
    openblas_set_num_threads(1);
    rate(state, d, 1.0 / 3.0);
}
#endif

} // namespace

void registerFactor()
{
    for (int d : {1000, 2000, 3000}) {
        const std::string dim = "/d=" + std::to_string(d);
        benchmark::RegisterBenchmark(("factorInverse" + dim + "/mthb").c_str(), inverseMthb, d)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("factorCheck" + dim + "/mthb").c_str(), checkMthb, d)->Unit(benchmark::kMillisecond);
#if defined(MTHB_BENCH_EIGEN)
        benchmark::RegisterBenchmark(("factorInverse" + dim + "/eigen").c_str(), inverseEigen, d)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("factorCheck" + dim + "/eigen").c_str(), checkEigen, d)->Unit(benchmark::kMillisecond);
#endif
#if defined(MTHB_BENCH_LAPACK)
        const int cores = openblas_get_num_procs();
        benchmark::RegisterBenchmark(("factorInverse" + dim + "/lapack").c_str(), inverseLapack, d, 1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("factorCheck" + dim + "/lapack").c_str(), checkLapack, d, 1)->Unit(benchmark::kMillisecond);
        // Wall time is needed here: by default the rate would rest on the main thread's processor
        // time, which misses work done by the other OpenBLAS threads and would inflate GFLOPS.
        benchmark::RegisterBenchmark(("factorInverse" + dim + "/lapackAllCores").c_str(), inverseLapack, d, cores)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#endif
    }
}

} // namespace bench
