// Block scoring at the machine's limit: the log-likelihoods of n rows under K
// models of d features (block scoring, its check alone, batch classification
// from 1, 2 and 4 threads) beside both ways Eigen writes the same quadratic
// forms (one stacked matrix product for all classes; a triangular multiply by
// each class's inverse Cholesky factor) and beside a measured one-core FMA
// peak. Every case reports "GFLOPS": useful double-precision operations per
// second, n K d^2 per block (the triangle of each form, one multiply and one
// add per entry), the same count for every implementation.
//
// This file is compiled for the build machine's instruction set (see
// CMakeLists.txt) so that Eigen, too, uses its widest vectors.
#include "fixtures.hpp"
#include "suite.hpp"

#include "serving/scoreRows.hpp"

#if defined(MTHB_BENCH_EIGEN)
#include <Eigen/Cholesky>
#include <Eigen/Core>
#endif

#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace {

constexpr int kClasses = 5;
constexpr double kLn2Pi = 1.8378770664093453;

// n rows of d features from the classes of modelCase(5, 1, d), row-major; the
// models prepared.
struct BlockCase {
    int d = 0;
    intptr_t n = 0;
    ModelCase *models = nullptr;
    std::vector<double> rows;
    std::vector<Moments> moments; // per class
    std::vector<double> logDeterminant;
};

BlockCase &blockCase(int d, intptr_t n)
{
    static std::map<std::pair<int, intptr_t>, std::unique_ptr<BlockCase>> cases;
    auto &slot = cases[{d, n}];
    if (!slot) {
        auto c = std::make_unique<BlockCase>();
        c->d = d;
        c->n = n;
        c->models = &modelCase(kClasses, 1, d);
        require(cmath_categoryModelBayesian_prepareList(&c->models->models.v), "prepareList");
        Rng rng(0xB10C + static_cast<uint64_t>(d));
        c->rows.resize(static_cast<size_t>(n) * static_cast<size_t>(d));
        for (intptr_t i = 0; i < n; ++i) {
            const std::vector<double> &base = c->models->values[static_cast<size_t>(i % kPatterns)];
            for (int j = 0; j < d; ++j)
                c->rows[static_cast<size_t>(i) * static_cast<size_t>(d) + static_cast<size_t>(j)] =
                    base[static_cast<size_t>(j)] + 0.25 * rng.normal();
        }
        for (int k = 0; k < kClasses; ++k) {
            const void *b = nullptr;
            require(cstd_vector__getBeginConst(&c->models->models.at(k)->densities, &b), "getBeginConst");
            const auto *density = static_cast<const cmath_PDFMultivariateNormal *>(b);
            c->moments.push_back(readMoments(*density));
            c->logDeterminant.push_back(density->logDeterminant);
        }
        slot = std::move(c);
    }
    return *slot;
}

void reportFlops(benchmark::State &state, const BlockCase &c)
{
    const double flops = static_cast<double>(c.n) * kClasses * c.d * c.d;
    state.counters["GFLOPS"] =
        benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    reportSamples(state, static_cast<int>(c.n));
}

cmath_matrixView viewOf(const BlockCase &c)
{
    return cmath_matrixView{c.rows.data(), c.n, c.d, c.d, 1};
}

void scoreMthb(benchmark::State &state, int d, intptr_t n)
{
    try {
        BlockCase &c = blockCase(d, n);
        std::vector<double> out(static_cast<size_t>(n) * kClasses);
        const cmath_matrixView X = viewOf(c);
        for (auto _ : state) {
            require(mthb::scoreRows(&c.models->models.v, X, false, out.data(), nullptr), "scoreRows");
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        reportFlops(state, c);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// The same block stored column by column (as Eigen's and Fortran's matrices
// are), read in place through the view's strides.
void scoreMthbColumnMajor(benchmark::State &state, int d, intptr_t n)
{
    try {
        BlockCase &c = blockCase(d, n);
        std::vector<double> columns(c.rows.size());
        for (intptr_t i = 0; i < n; ++i)
            for (int j = 0; j < d; ++j)
                columns[static_cast<size_t>(j) * static_cast<size_t>(n) + static_cast<size_t>(i)] =
                    c.rows[static_cast<size_t>(i) * static_cast<size_t>(d) + static_cast<size_t>(j)];
        const cmath_matrixView X{columns.data(), n, d, 1, n};
        std::vector<double> out(static_cast<size_t>(n) * kClasses);
        for (auto _ : state) {
            require(mthb::scoreRows(&c.models->models.v, X, false, out.data(), nullptr), "scoreRows");
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        reportFlops(state, c);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// The check of block scoring alone: every value read, the bound of every row
// taken, nothing scored.
void checkMthb(benchmark::State &state, int d, intptr_t n)
{
    try {
        BlockCase &c = blockCase(d, n);
        const cmath_matrixView X = viewOf(c);
        for (auto _ : state)
            require(mthb::checkRows(&c.models->models.v, X, false, nullptr), "checkRows");
        reportFlops(state, c);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// classifyBatch over the block split among threads (each its share of rows,
// one shared prepared list of models), the threads started in each iteration
// (tens of microseconds against tens of milliseconds).
void classifyBatchThreads(benchmark::State &state, int d, intptr_t n, int threads)
{
    try {
        BlockCase &c = blockCase(d, n);
        std::vector<double> out(static_cast<size_t>(n) * kClasses);
        std::atomic<bool> failed{false};
        std::atomic<int64_t> busy{0}; // processor time of the threads' shares, ns
        auto share = [&](int t) {
            const intptr_t first = n * t / threads, last = n * (t + 1) / threads;
            timespec start{}, end{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
            if (cmath_categoryModelBayesian_classifyBatch(&c.models->models.v, c.rows.data() + first * d, last - first,
                                                          d, out.data() + first * kClasses, nullptr) < 0)
                failed = true;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
            busy += (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
        };
        for (auto _ : state) {
            std::vector<std::thread> pool;
            for (int t = 1; t < threads; ++t)
                pool.emplace_back(share, t);
            share(0);
            for (std::thread &t : pool)
                t.join();
        }
        if (failed)
            state.SkipWithError("classifyBatch failed");
        reportFlops(state, c);
        // Processor time per row, summed over the threads: constant from 1 to
        // 4 threads when the shares do not slow each other down (the wall time
        // then also shows how much of the run the threads waited for a core).
        state.counters["cpuNsPerRow"] = static_cast<double>(busy.load()) /
                                        (static_cast<double>(state.iterations()) * static_cast<double>(n));
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

#if defined(MTHB_BENCH_EIGEN)
// Rows per chunk of the Eigen formulations: their products' results stay in cache.
constexpr Eigen::Index kChunk = 1024;
using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// All classes in one product: with W = [A_1 .. A_K | -2 A_1 mu_1 .. -2 A_K mu_K],
// Y = X W and q_ik = sum_j Y_i,kd+j X_ij + Y_i,Kd+k + mu_k^T A_k mu_k.
void scoreEigenStacked(benchmark::State &state, int d, intptr_t n)
{
    try {
        BlockCase &c = blockCase(d, n);
        Eigen::MatrixXd W(d, kClasses * d + kClasses);
        Eigen::VectorXd constant(kClasses);
        for (int k = 0; k < kClasses; ++k) {
            const Eigen::Map<const RowMatrix> S(c.moments[static_cast<size_t>(k)].covariance.data(), d, d);
            const Eigen::Map<const Eigen::VectorXd> mu(c.moments[static_cast<size_t>(k)].mean.data(), d);
            const Eigen::MatrixXd A = S.llt().solve(Eigen::MatrixXd::Identity(d, d));
            W.middleCols(k * d, d) = A;
            W.col(kClasses * d + k) = -2.0 * A * mu;
            constant(k) = mu.dot(A * mu) + d * kLn2Pi + c.logDeterminant[static_cast<size_t>(k)];
        }
        const Eigen::Map<const RowMatrix> X(c.rows.data(), n, d);
        RowMatrix Y(kChunk, W.cols());
        RowMatrix out(n, kClasses);
        for (auto _ : state) {
            for (Eigen::Index first = 0; first < n; first += kChunk) {
                const Eigen::Index rows = std::min<Eigen::Index>(kChunk, n - first);
                Y.topRows(rows).noalias() = X.middleRows(first, rows) * W;
                for (int k = 0; k < kClasses; ++k)
                    out.block(first, k, rows, 1) =
                        -0.5 * ((Y.block(0, k * d, rows, d).array() * X.middleRows(first, rows).array())
                                    .rowwise()
                                    .sum() +
                                Y.block(0, kClasses * d + k, rows, 1).array() + constant(k));
            }
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        reportFlops(state, c);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// Per class: Z = (X - mu^T) R^T with R = L^-1 (S = L L^T) lower triangular, a
// triangular product; q = |z|^2 row by row.
void scoreEigenTriangular(benchmark::State &state, int d, intptr_t n)
{
    try {
        BlockCase &c = blockCase(d, n);
        std::vector<Eigen::MatrixXd> Rt;
        std::vector<Eigen::RowVectorXd> mus;
        for (int k = 0; k < kClasses; ++k) {
            const Eigen::Map<const RowMatrix> S(c.moments[static_cast<size_t>(k)].covariance.data(), d, d);
            const Eigen::MatrixXd L = S.llt().matrixL();
            const Eigen::MatrixXd R = L.triangularView<Eigen::Lower>().solve(Eigen::MatrixXd::Identity(d, d));
            Rt.push_back(R.transpose());
            mus.push_back(Eigen::Map<const Eigen::RowVectorXd>(c.moments[static_cast<size_t>(k)].mean.data(), d));
        }
        const Eigen::Map<const RowMatrix> X(c.rows.data(), n, d);
        Eigen::MatrixXd delta(kChunk, d), Z(kChunk, d);
        RowMatrix out(n, kClasses);
        for (auto _ : state) {
            for (Eigen::Index first = 0; first < n; first += kChunk) {
                const Eigen::Index rows = std::min<Eigen::Index>(kChunk, n - first);
                for (int k = 0; k < kClasses; ++k) {
                    delta.topRows(rows) = X.middleRows(first, rows).rowwise() - mus[static_cast<size_t>(k)];
                    Z.topRows(rows).noalias() =
                        delta.topRows(rows) * Rt[static_cast<size_t>(k)].triangularView<Eigen::Upper>();
                    out.block(first, k, rows, 1) =
                        -0.5 * (Z.topRows(rows).rowwise().squaredNorm().array() + d * kLn2Pi +
                                c.logDeterminant[static_cast<size_t>(k)]);
                }
            }
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        reportFlops(state, c);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}
#endif

// The one-core peak of double FMA: 24 independent accumulators of the widest
// vectors this file is compiled for, so that neither latency nor loads bound it.
#if defined(__AVX512F__)
constexpr int kLanes = 8;
#elif defined(__AVX__)
constexpr int kLanes = 4;
#else
constexpr int kLanes = 2;
#endif
typedef double Lanes __attribute__((vector_size(sizeof(double) * kLanes)));
constexpr int kChains = 24;

void fmaPeak(benchmark::State &state)
{
    Lanes acc[kChains];
    for (int i = 0; i < kChains; ++i)
        acc[i] = Lanes{} + 1.0 + i * 1e-3;
    Lanes x = Lanes{} + 0.9999999;
    Lanes y = Lanes{} + 1e-9;
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
    constexpr int64_t kSteps = 1 << 16;
    for (auto _ : state) {
        for (int64_t s = 0; s < kSteps; ++s)
#pragma GCC unroll 24
            for (int i = 0; i < kChains; ++i)
                acc[i] = acc[i] * x + y;
        for (int i = 0; i < kChains; ++i)
            benchmark::DoNotOptimize(acc[i]);
    }
    state.counters["GFLOPS"] = benchmark::Counter(2.0 * kLanes * kChains * kSteps * 1e-9,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

void registerBlock()
{
    benchmark::RegisterBenchmark("fmaPeak", fmaPeak);
    for (intptr_t n : {intptr_t{100000}, intptr_t{1000000}})
        for (int d : {8, 30, 100}) {
            if (n == 1000000 && d == 100)
                continue; // 1e5 rows already take tenths of a second there
            const std::string shape = std::to_string(n) + "x" + std::to_string(kClasses) + "x" + std::to_string(d);
            benchmark::RegisterBenchmark(("scoreBlock/" + shape + "/mthb").c_str(), scoreMthb, d, n);
            benchmark::RegisterBenchmark(("scoreBlock/" + shape + "/check").c_str(), checkMthb, d, n);
            benchmark::RegisterBenchmark(("scoreBlock/" + shape + "/columnMajor").c_str(), scoreMthbColumnMajor, d, n);
#if defined(MTHB_BENCH_EIGEN)
            benchmark::RegisterBenchmark(("scoreBlock/" + shape + "/eigenStacked").c_str(), scoreEigenStacked, d, n);
            benchmark::RegisterBenchmark(("scoreBlock/" + shape + "/eigenTriangular").c_str(), scoreEigenTriangular,
                                         d, n);
#endif
        }
    // 10^6 rows, and 10^5 (whose block stays near the caches) for comparison.
    for (intptr_t n : {intptr_t{1000000}, intptr_t{100000}})
        for (int d : {8, 30, 100})
            for (int threads : {1, 2, 4}) {
                const std::string name = "classifyBatchThreads/" + std::to_string(n) + "x5x" + std::to_string(d) +
                                         "/threads=" + std::to_string(threads);
                benchmark::RegisterBenchmark(name.c_str(), classifyBatchThreads, d, n, threads)->UseRealTime();
            }
}

} // namespace bench
