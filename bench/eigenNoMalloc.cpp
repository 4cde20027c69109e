// Runs the body of every Eigen case once with Eigen's heap forbidden: built
// with EIGEN_RUNTIME_NO_MALLOC and assertions on, any allocation Eigen makes
// in what the benchmarks time aborts the program. Setting up (sizing the
// matrices, factorising the covariances) is allowed to allocate.
#include "eigenBaseline.hpp"
#include "fixtures.hpp"

#include <cstdio>
#include <exception>
#include <vector>

#if !defined(EIGEN_RUNTIME_NO_MALLOC) || defined(NDEBUG)
#error "eigenNoMalloc.cpp needs EIGEN_RUNTIME_NO_MALLOC and assertions"
#endif

namespace {

int runChecks()
{
    using namespace bench;
    int cases = 0;
    for (const DataShape &shape : dataShapes()) {
        const std::vector<Eigen::MatrixXd> classes = eigen::classMatrices(labelledData(shape), shape.classes());
        std::vector<eigen::BatchMoments> moments;
        for (const Eigen::MatrixXd &x : classes)
            moments.emplace_back(x.rows(), x.cols());
        Eigen::internal::set_is_malloc_allowed(false);
        for (size_t c = 0; c < classes.size(); ++c)
            moments[c].compute(classes[c]);
        Eigen::internal::set_is_malloc_allowed(true);
        ++cases;
    }
    for (int d : kUpdateFeatures) {
        const Eigen::MatrixXd samples = eigen::toMatrix(updateSamples(kUpdateBatch, d));
        eigen::Running running(samples.rows(), samples.cols());
        Eigen::internal::set_is_malloc_allowed(false);
        running.addBatch(samples);
        running.addBatch(samples);
        Eigen::internal::set_is_malloc_allowed(true);
        ++cases;
    }
    for (const ModelShape &s : kClassifyShapes) {
        if (s.S != 1)
            continue;
        ModelCase &c = modelCase(s.K, s.S, s.f);
        const eigen::Classifier classifier(c);
        std::vector<baseline::Entry> entries(static_cast<size_t>(s.K));
        Eigen::internal::set_is_malloc_allowed(false);
        for (const auto &x : c.values)
            classifier.classify(x.data(), entries.data());
        Eigen::internal::set_is_malloc_allowed(true);
        ++cases;
    }
    return cases;
}

} // namespace

int main()
{
    try {
        const int cases = runChecks();
        std::printf("eigen: %d cases, no heap allocation in the timed code\n", cases);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "eigen: %s\n", e.what());
        return 1;
    }
    return 0;
}
