// Eigen beside the library: the batch mean and covariance of every class of a
// data set, the batch update of running statistics, and the classification of
// one pattern against cached inverse covariances.
#include "eigenBaseline.hpp"
#include "fixtures.hpp"
#include "suite.hpp"

#include <exception>
#include <string>
#include <vector>

namespace bench {

#if defined(MTHB_BENCH_EIGEN)
namespace {

// One iteration trains every class of the data set from its whole batch.
void trainEigen(benchmark::State &state, const DataShape *shape)
{
    // Building the data can throw; the message then marks this case as failed, and the other cases
    // can still run.
    try {
        const std::vector<Eigen::MatrixXd> classes = eigen::classMatrices(labelledData(*shape), shape->classes());
        // Each class gets its own BatchMoments because class sizes differ (59, 71 and 48 rows for
        // wine), and storage is reused only when the shapes match.
        std::vector<eigen::BatchMoments> moments;
        for (const Eigen::MatrixXd &x : classes)
            moments.emplace_back(x.rows(), x.cols());
        for (auto _ : state) {
            for (size_t c = 0; c < classes.size(); ++c) {
                moments[c].compute(classes[c]);
                // Exposing the pointer, together with the clobber below, makes the covariance
                // writes count as observed, so the compiler cannot drop the work.
                benchmark::DoNotOptimize(moments[c].covariance.data());
            }
            benchmark::ClobberMemory();
        }
        reportSamples(state, shape->samples());
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

void updateEigen(benchmark::State &state, int batchSize, int d)
{
    try {
        const Eigen::MatrixXd samples = eigen::toMatrix(updateSamples(batchSize, d));
        eigen::Running running(samples.rows(), samples.cols());
        // A first batch outside the timing leaves count above zero, so each timed pass merges into
        // existing statistics. Feeding the same samples again is fine, as the operations done do
        // not depend on the values.
        running.addBatch(samples);
        for (auto _ : state) {
            running.addBatch(samples);
            benchmark::DoNotOptimize(running.covariance.data());
            benchmark::ClobberMemory();
        }
        reportSamples(state, batchSize);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

void classifyEigen(benchmark::State &state, int K, int f)
{
    try {
        ModelCase &c = modelCase(K, 1, f);
        const eigen::Classifier classifier(c);
        // classify writes one entry per category without checking the room, so this needs K
        // elements.
        std::vector<baseline::Entry> entries(static_cast<size_t>(K));
        unsigned i = 0;
        for (auto _ : state) {
            classifier.classify(c.values[i % kPatterns].data(), entries.data());
            benchmark::DoNotOptimize(entries.data());
            benchmark::ClobberMemory();
            ++i;
        }
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

} // namespace

void registerEigen()
{
    // The benchmark keeps the address of shape and runs after this function returns; the address
    // stays valid because dataShapes returns a static vector.
    for (const DataShape &shape : dataShapes())
        benchmark::RegisterBenchmark(("train/eigen/" + shape.name).c_str(), trainEigen, &shape);
    for (int d : kUpdateFeatures)
        benchmark::RegisterBenchmark((updateCaseName(kUpdateBatch, d) + "/eigen").c_str(), updateEigen, kUpdateBatch,
                                     d);
    // Classifier throws for more than one feature set, so only shapes with S equal to 1 are
    // registered.
    for (const ModelShape &s : kClassifyShapes)
        if (s.S == 1)
            benchmark::RegisterBenchmark(("classify/" + shapeName(s.K, s.S, s.f) + "/eigen").c_str(), classifyEigen,
                                         s.K, s.f);
}
#else
void registerEigen() {}
#endif

} // namespace bench
