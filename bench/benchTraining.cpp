// Training cases: adaptation one sample at a time and the batch update of a
// density, each beside a hand-written incremental mean and covariance.
#include "baseline.hpp"
#include "fixtures.hpp"
#include "suite.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bench {

namespace {

constexpr int kSamples = 256;
constexpr int kBatch = 1000;

std::vector<std::vector<int32_t>> consecutiveSets(int S, int f)
{
    std::vector<std::vector<int32_t>> sets;
    for (int s = 0; s < S; ++s) {
        sets.emplace_back();
        for (int j = 0; j < f; ++j)
            sets.back().push_back(s * f + j);
    }
    return sets;
}

void adaptMthb(benchmark::State &state, int S, int f)
{
    try {
        const std::vector<std::vector<double>> samples = gaussianSamples(S * f, kSamples, 0xADA97u);
        std::vector<std::unique_ptr<Pattern>> patterns;
        for (const auto &x : samples)
            patterns.push_back(std::make_unique<Pattern>(x, std::vector<double>{}, std::vector<int32_t>{}));
        ModelList models(1);
        cmath_categoryModelBayesian *model = models.at(0);
        setFeatureSets(model, consecutiveSets(S, f));
        // The first adaptation creates the densities; the steady state trains them.
        require(cmath_categoryModelBayesian_adapt(model, &patterns[0]->p), "cmath_categoryModelBayesian_adapt");
        AllocationCounter allocations;
        unsigned i = 1;
        for (auto _ : state) {
            const int32_t status = cmath_categoryModelBayesian_adapt(model, &patterns[i % kSamples]->p);
            if (status < 0) {
                state.SkipWithError(("cmath_categoryModelBayesian_adapt: " + std::to_string(status)).c_str());
                break;
            }
            benchmark::ClobberMemory();
            ++i;
        }
        allocations.report(state);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

void adaptBaseline(benchmark::State &state, int S, int f)
{
    const std::vector<std::vector<double>> samples = gaussianSamples(S * f, kSamples, 0xADA97u);
    const std::vector<std::vector<int32_t>> sets = consecutiveSets(S, f);
    std::vector<baseline::Running> running(static_cast<size_t>(S), baseline::Running(f));
    double buffer[baseline::kMaxFeatures];
    unsigned i = 1;
    for (auto _ : state) {
        const double *x = samples[i % kSamples].data();
        for (int s = 0; s < S; ++s) {
            const std::vector<int32_t> &idx = sets[static_cast<size_t>(s)];
            for (size_t k = 0; k < idx.size(); ++k)
                buffer[k] = x[idx[k]];
            running[static_cast<size_t>(s)].add(buffer);
        }
        benchmark::ClobberMemory();
        ++i;
    }
}

void updateMthb(benchmark::State &state, int d)
{
    try {
        const std::vector<std::vector<double>> samples = gaussianSamples(d, kBatch, 0xBA7C4u);
        PatternList batch(kBatch);
        for (int i = 0; i < kBatch; ++i)
            require(cstd_vectord_assignElements(&batch.at(i)->values, samples[static_cast<size_t>(i)].data(), d),
                    "cstd_vectord_assignElements");
        Density density;
        require(cmath_PDFMultivariateNormal_updateWithDataNormalize(&density.d, &batch.v, 1.0),
                "cmath_PDFMultivariateNormal_updateWithDataNormalize");
        AllocationCounter allocations;
        for (auto _ : state) {
            const int32_t status = cmath_PDFMultivariateNormal_updateWithDataNormalize(&density.d, &batch.v, 1.0);
            if (status < 0) {
                state.SkipWithError(
                    ("cmath_PDFMultivariateNormal_updateWithDataNormalize: " + std::to_string(status)).c_str());
                break;
            }
            benchmark::ClobberMemory();
        }
        allocations.report(state);
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

void updateBaseline(benchmark::State &state, int d)
{
    const std::vector<std::vector<double>> samples = gaussianSamples(d, kBatch, 0xBA7C4u);
    baseline::Running running(d);
    running.addBatch(samples);
    for (auto _ : state) {
        running.addBatch(samples);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}

} // namespace

void registerTraining()
{
    for (auto [S, f] : {std::pair{1, 8}, std::pair{3, 4}}) {
        const std::string shape = "adapt/" + shapeName(1, S, f);
        benchmark::RegisterBenchmark((shape + "/mthb").c_str(), adaptMthb, S, f);
        benchmark::RegisterBenchmark((shape + "/baseline").c_str(), adaptBaseline, S, f);
    }
    const std::string shape = "update/" + std::to_string(kBatch) + "x8";
    benchmark::RegisterBenchmark((shape + "/mthb").c_str(), updateMthb, 8);
    benchmark::RegisterBenchmark((shape + "/baseline").c_str(), updateBaseline, 8);
}

} // namespace bench
