// Block training at the machine's limit: fitting the estimator on 10^6 rows of
// d features and K = 5 classes (labels drawn at random, the rows row-major),
// and one density's update with the whole block, each beside Eigen's batch
// mean and population covariance of the same rows (per class, each class's
// rows already in a matrix of their own, as Eigen's users hold them); and the
// estimator of naive sets (one per feature) beside Eigen's mean and population
// variance of each feature per class.
//
// This file is compiled for the build machine's instruction set (see
// CMakeLists.txt) so that Eigen, too, uses its widest vectors; its Eigen lives
// in a namespace of its own, so that no inline function of Eigen compiled for
// those vectors is shared with the files compiled for every processor.
#include "fixtures.hpp"
#include "suite.hpp"

#include <mthb/estimator.h>

#if defined(MTHB_BENCH_EIGEN)
#define Eigen EigenNative
#include <Eigen/Core>
#include "eigenMoments.hpp"
#endif

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bench {

namespace {

constexpr int kClasses = 5;
constexpr intptr_t kRows = 1000000;

// n rows of d features, row-major, from K Gaussians of spread-apart means;
// each row's class drawn uniformly.
struct FitCase {
    int d = 0;
    intptr_t n = 0;
    std::vector<double> rows;
    std::vector<int32_t> labels;
};

FitCase &fitCase(int d)
{
    static std::map<int, std::unique_ptr<FitCase>> cases;
    auto &slot = cases[d];
    if (!slot) {
        auto c = std::make_unique<FitCase>();
        c->d = d;
        c->n = kRows;
        Rng rng(0xF17B10C + static_cast<uint64_t>(d));
        std::vector<Gaussian> classes;
        for (int k = 0; k < kClasses; ++k)
            classes.emplace_back(d, rng, 2.0);
        c->rows.resize(static_cast<size_t>(kRows) * static_cast<size_t>(d));
        c->labels.resize(static_cast<size_t>(kRows));
        for (intptr_t i = 0; i < kRows; ++i) {
            const auto k = static_cast<int32_t>(rng.next() % kClasses);
            c->labels[static_cast<size_t>(i)] = k;
            classes[static_cast<size_t>(k)].sample(rng, c->rows.data() + i * d);
        }
        slot = std::move(c);
    }
    return *slot;
}

std::string shapeOf(int d)
{
    return std::to_string(kRows) + "x" + std::to_string(kClasses) + "x" + std::to_string(d);
}

// cmath_estimator_fit on the whole block: classes, block training, the prior,
// preparation, every row checked; one joint set, or a set per feature.
void fitMthb(benchmark::State &state, int d, bool naive)
{
    try {
        FitCase &c = fitCase(d);
        const cmath_matrixView X{c.rows.data(), c.n, d, d, 1};
        cmath_estimator *e = nullptr;
        require(cmath_estimator_new(&e), "cmath_estimator_new");
        if (naive)
            require(cmath_estimator_setFeatureSets(e, CMATH_FEATURE_SETS_NAIVE, nullptr, nullptr, 0),
                    "cmath_estimator_setFeatureSets");
        for (auto _ : state) {
            const int32_t s = cmath_estimator_fit(e, &X, c.labels.data(), nullptr, nullptr);
            if (s < 0) {
                state.SkipWithError(("cmath_estimator_fit: " + std::to_string(s)).c_str());
                break;
            }
            benchmark::ClobberMemory();
        }
        require(cmath_estimator_delete(&e), "cmath_estimator_delete");
        reportSamples(state, static_cast<int>(c.n));
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// One untrained density folds the whole block (every row, every column).
void updateMthb(benchmark::State &state, int d)
{
    try {
        FitCase &c = fitCase(d);
        const cmath_matrixView X{c.rows.data(), c.n, d, d, 1};
        for (auto _ : state) {
            Density density;
            const int32_t s = cmath_PDFMultivariateNormal_updateWithBlock(&density.d, &X, 0);
            if (s < 0) {
                state.SkipWithError(("cmath_PDFMultivariateNormal_updateWithBlock: " + std::to_string(s)).c_str());
                break;
            }
            benchmark::ClobberMemory();
        }
        reportSamples(state, static_cast<int>(c.n));
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

#if defined(MTHB_BENCH_EIGEN)
// Each class's rows in a matrix of their own (Eigen's column-major layout),
// made before the timing.
std::vector<Eigen::MatrixXd> eigenClasses(const FitCase &c, int classes)
{
    std::vector<intptr_t> counts(static_cast<size_t>(classes), 0);
    for (intptr_t i = 0; i < c.n; ++i)
        ++counts[static_cast<size_t>(classes == 1 ? 0 : c.labels[static_cast<size_t>(i)])];
    std::vector<Eigen::MatrixXd> out;
    for (int k = 0; k < classes; ++k)
        out.emplace_back(counts[static_cast<size_t>(k)], c.d);
    std::vector<Eigen::Index> next(static_cast<size_t>(classes), 0);
    for (intptr_t i = 0; i < c.n; ++i) {
        const auto k = static_cast<size_t>(classes == 1 ? 0 : c.labels[static_cast<size_t>(i)]);
        out[k].row(next[k]++) = Eigen::Map<const Eigen::RowVectorXd>(c.rows.data() + i * c.d, c.d);
    }
    return out;
}

void momentsEigen(benchmark::State &state, int d, int classes)
{
    try {
        const FitCase &c = fitCase(d);
        const std::vector<Eigen::MatrixXd> X = eigenClasses(c, classes);
        std::vector<Eigen::VectorXd> mean(X.size(), Eigen::VectorXd(d));
        std::vector<Eigen::MatrixXd> centred, covariance(X.size(), Eigen::MatrixXd(d, d));
        for (const Eigen::MatrixXd &x : X)
            centred.emplace_back(x.rows(), x.cols());
        for (auto _ : state) {
            for (size_t k = 0; k < X.size(); ++k) {
                eigen::batchMoments(X[k], mean[k], centred[k], covariance[k]);
                benchmark::DoNotOptimize(covariance[k].data());
            }
            benchmark::ClobberMemory();
        }
        reportSamples(state, static_cast<int>(c.n));
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// Each feature's mean and population variance per class (what a naive model
// learns), by Eigen's column-wise reductions.
void naiveEigen(benchmark::State &state, int d)
{
    try {
        const FitCase &c = fitCase(d);
        const std::vector<Eigen::MatrixXd> X = eigenClasses(c, kClasses);
        std::vector<Eigen::RowVectorXd> mean(X.size(), Eigen::RowVectorXd(d)), variance(X.size(), Eigen::RowVectorXd(d));
        for (auto _ : state) {
            for (size_t k = 0; k < X.size(); ++k) {
                mean[k] = X[k].colwise().mean();
                variance[k] = (X[k].rowwise() - mean[k]).array().square().colwise().mean();
                benchmark::DoNotOptimize(variance[k].data());
            }
            benchmark::ClobberMemory();
        }
        reportSamples(state, static_cast<int>(c.n));
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}
#endif

} // namespace

void registerFit()
{
    for (int d : {8, 30, 100}) {
        const std::string fit = "fitBlock/" + shapeOf(d) + "/";
        benchmark::RegisterBenchmark((fit + "mthb").c_str(), fitMthb, d, false);
        const std::string update = "updateBlock/" + std::to_string(kRows) + "x" + std::to_string(d) + "/";
        benchmark::RegisterBenchmark((update + "mthb").c_str(), updateMthb, d);
#if defined(MTHB_BENCH_EIGEN)
        benchmark::RegisterBenchmark((fit + "eigen").c_str(), momentsEigen, d, kClasses);
        benchmark::RegisterBenchmark((update + "eigen").c_str(), momentsEigen, d, 1);
#endif
        const std::string naive = "fitNaive/" + shapeOf(d) + "/";
        benchmark::RegisterBenchmark((naive + "mthb").c_str(), fitMthb, d, true);
#if defined(MTHB_BENCH_EIGEN)
        benchmark::RegisterBenchmark((naive + "eigen").c_str(), naiveEigen, d);
#endif
    }
}

} // namespace bench
