// Training cases: adaptation one sample at a time, the training update of a
// density one sample per call and by the batch, each beside a hand-written
// incremental mean and covariance, and the training of one model per class of
// a data set's shape (Eigen's batch moments of each class run beside it in
// eigen.cpp).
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

// How many different samples the one-sample cases go round. Past the last one they start again at
// the first, so a long run trains on repeated samples.
constexpr int kSamples = 256;

// Splits the features 0 to S * f - 1 into S disjoint sets of f neighbours. For S = 3 and f = 4 the
// sets are 0 to 3, 4 to 7 and 8 to 11, so every feature of a sample belongs to exactly one set.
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

// Trains a single model with one sample per iteration. The model is never reset, so its densities
// go on accumulating through the whole run. Samples and patterns are built beforehand, which
// leaves only the adapt call inside the loop.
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
        // Sample 0 has been used by the untimed first call, so the loop goes on with sample 1.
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

// Does the work of adaptMthb by hand, on samples from the same seed and on the same sets: for each
// set it gathers the features into a contiguous buffer and folds them into that set's running
// moments.
void adaptBaseline(benchmark::State &state, int S, int f)
{
    const std::vector<std::vector<double>> samples = gaussianSamples(S * f, kSamples, 0xADA97u);
    const std::vector<std::vector<int32_t>> sets = consecutiveSets(S, f);
    std::vector<baseline::Running> running(static_cast<size_t>(S), baseline::Running(f));
    // One buffer serves the sets in turn and its size is fixed, so f must not exceed
    // baseline::kMaxFeatures; the gathering loop does not check this.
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

// One model per class with one set of all features; an iteration adapts every
// sample of the data set, one call each, to the model of its class. The first
// adaptation of each model (which creates its density) comes before the timing.
void trainMthb(benchmark::State &state, const DataShape *shape)
{
    // The labels index the models directly, so they must lie between 0 and classes() - 1. An
    // exception thrown by the set-up ends as an error of this case.
    try {
        const LabelledData &data = labelledData(*shape);
        std::vector<std::unique_ptr<Pattern>> patterns;
        for (const auto &x : data.values)
            patterns.push_back(std::make_unique<Pattern>(x, std::vector<double>{}, std::vector<int32_t>{}));
        ModelList models(shape->classes());
        for (int c = 0; c < shape->classes(); ++c) {
            // The class number is both the model's place in the list and its identifier.
            models.at(c)->identifier = c;
            setFeatureSets(models.at(c), consecutiveSets(1, shape->features));
        }
        // Adapts a model only while it has no density, which picks the first sample of each class:
        // with labels 0, 0, 1 these are samples 0 and 2. The timed loop visits these samples
        // again, so an iteration always covers the full data set.
        for (size_t i = 0; i < patterns.size(); ++i)
            if (models.at(data.labels[i])->densities.size == 0)
                require(cmath_categoryModelBayesian_adapt(models.at(data.labels[i]), &patterns[i]->p),
                        "cmath_categoryModelBayesian_adapt");
        const int n = static_cast<int>(patterns.size());
        AllocationCounter allocations;
        // Declared outside the loops so that a failure in the inner one ends it through its
        // condition and is still seen by the test behind it, which then leaves the benchmark loop.
        int32_t status = 0;
        for (auto _ : state) {
            for (int i = 0; i < n && status >= 0; ++i)
                status = cmath_categoryModelBayesian_adapt(models.at(data.labels[static_cast<size_t>(i)]),
                                                           &patterns[static_cast<size_t>(i)]->p);
            if (status < 0) {
                state.SkipWithError(("cmath_categoryModelBayesian_adapt: " + std::to_string(status)).c_str());
                break;
            }
            benchmark::ClobberMemory();
        }
        // An iteration makes n adapt calls, so n is passed to both reports to relate their figures
        // to one sample.
        allocations.report(state, n);
        reportSamples(state, n);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// Keeps one running mean and covariance per class, chosen by the label, and passes over the whole
// data set in an iteration. The moments carry over from one iteration to the next, as the models
// do in trainMthb.
void trainBaseline(benchmark::State &state, const DataShape *shape)
{
    const LabelledData &data = labelledData(*shape);
    std::vector<baseline::Running> running(static_cast<size_t>(shape->classes()), baseline::Running(shape->features));
    const size_t n = data.values.size();
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i)
            running[static_cast<size_t>(data.labels[i])].add(data.values[i].data());
        benchmark::ClobberMemory();
    }
    reportSamples(state, static_cast<int>(n));
}

// Folds the same batch into the same density again and again. The first update, on an empty
// density, comes before the loop, so the timed calls all meet one that is already trained.
void updateMthb(benchmark::State &state, int batchSize, int d)
{
    try {
        const std::vector<std::vector<double>> samples = updateSamples(batchSize, d);
        PatternList batch(samples);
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
        reportSamples(state, batchSize);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// Follows updateMthb step by step: the same samples, one untimed addBatch to get past the empty
// state, then one addBatch per iteration.
void updateBaseline(benchmark::State &state, int batchSize, int d)
{
    const std::vector<std::vector<double>> samples = updateSamples(batchSize, d);
    baseline::Running running(d);
    running.addBatch(samples);
    for (auto _ : state) {
        running.addBatch(samples);
        benchmark::ClobberMemory();
    }
    reportSamples(state, batchSize);
}

// The training update one sample per call, its one-sample path: an iteration
// folds one batch of one sample (of kSamples, taken in turn) into a trained
// density.
void updateOneMthb(benchmark::State &state, int d)
{
    try {
        const std::vector<std::vector<double>> samples = gaussianSamples(d, kSamples, 0x0E5A7u);
        // Each sample is wrapped in a batch of its own before the timing, so the loop pays for the
        // update and not for building lists.
        std::vector<std::unique_ptr<PatternList>> batches;
        for (const auto &x : samples)
            batches.push_back(std::make_unique<PatternList>(std::vector<std::vector<double>>{x}));
        Density density;
        // All kSamples batches go in once, so the timed loop starts from a density trained on 256
        // samples.
        for (const auto &batch : batches)
            require(cmath_PDFMultivariateNormal_updateWithDataNormalize(&density.d, &batch->v, 1.0),
                    "cmath_PDFMultivariateNormal_updateWithDataNormalize");
        AllocationCounter allocations;
        unsigned i = 0;
        for (auto _ : state) {
            const int32_t status =
                cmath_PDFMultivariateNormal_updateWithDataNormalize(&density.d, &batches[i % kSamples]->v, 1.0);
            if (status < 0) {
                state.SkipWithError(
                    ("cmath_PDFMultivariateNormal_updateWithDataNormalize: " + std::to_string(status)).c_str());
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

// Trains on all samples first and then starts again at sample 0, the same sequence that
// updateOneMthb feeds to its density.
void updateOneBaseline(benchmark::State &state, int d)
{
    const std::vector<std::vector<double>> samples = gaussianSamples(d, kSamples, 0x0E5A7u);
    baseline::Running running(d);
    for (const auto &x : samples)
        running.add(x.data());
    unsigned i = 0;
    for (auto _ : state) {
        running.add(samples[i % kSamples].data());
        benchmark::ClobberMemory();
        ++i;
    }
}

// Two trained 30-feature densities; an iteration folds the second into the
// first (its count grows by one sample per iteration: the other density
// stands for one sample, so the counts stay far from their limit).
struct MergeCase {
    static constexpr int kFeatures = 30;
    Density into, from;
    MergeCase()
    {
        // Both densities are trained on 200 samples, but from different seeds, so their means
        // differ and the delta terms of the merge have something to do.
        for (Density *d : {&into, &from}) {
            const std::vector<std::vector<double>> rows =
                gaussianSamples(kFeatures, 200, d == &into ? 0x3E26Eu : 0x3E26Fu);
            PatternList batch(rows);
            require(cmath_PDFMultivariateNormal_updateWithDataNormalize(&d->d, &batch.v, 1.0),
                    "cmath_PDFMultivariateNormal_updateWithDataNormalize");
        }
        // Set after the training, so the density keeps the mean and covariance of its 200 samples
        // while weighing as one. mergeBaseline relies on this value through its constant j.
        from.d.sampleCount = 1;
    }
};

// The case is local and built anew each time the function is entered, because merging changes the
// first density; a shared one would carry the merges of one run into the next.
void mergeMthb(benchmark::State &state)
{
    try {
        MergeCase c;
        AllocationCounter allocations;
        for (auto _ : state) {
            const int32_t status = cmath_PDFMultivariateNormal_merge(&c.into.d, &c.from.d);
            if (status < 0) {
                state.SkipWithError(("cmath_PDFMultivariateNormal_merge: " + std::to_string(status)).c_str());
                break;
            }
            benchmark::ClobberMemory();
        }
        allocations.report(state);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// The same formula over plain arrays: C = a C + w C_other + g delta delta^T on
// the upper triangle, mirrored, then the mean.
void mergeBaseline(benchmark::State &state)
{
    MergeCase c;
    const int d = MergeCase::kFeatures;
    // Matrices are flat here, with element (k, l) at k * d + l. They are filled from the same
    // trained densities that mergeMthb uses; the mean is stored there as a column, hence the index
    // 0 in each row.
    std::vector<double> mean(d), covariance(d * d), otherMean(d), otherCovariance(d * d);
    for (int k = 0; k < d; ++k) {
        mean[k] = c.into.d.mean.rowPointers[k][0];
        otherMean[k] = c.from.d.mean.rowPointers[k][0];
        for (int l = 0; l < d; ++l) {
            covariance[k * d + l] = c.into.d.covariance.rowPointers[k][l];
            otherCovariance[k * d + l] = c.from.d.covariance.rowPointers[k][l];
        }
    }
    // The count is held as a double, so the divisions below need no conversion. The j beside it
    // must agree with the sampleCount that MergeCase gives to the second density.
    double m = c.into.d.sampleCount;
    const double j = 1.0;
    double delta[MergeCase::kFeatures];
    for (auto _ : state) {
        // The weights a and w add up to 1. For m = 200 and j = 1, n is 201, a about 0.99502, w
        // about 0.00498 and g = a * w about 0.00495, so the merged density moves only slightly.
        const double n = m + j, a = m / n, w = j / n, g = a * w;
        // The differences must be taken from the means before the update, since the covariance
        // term needs the distance between the two old means.
        for (int k = 0; k < d; ++k)
            delta[k] = otherMean[k] - mean[k];
        for (int k = 0; k < d; ++k)
            for (int l = k; l < d; ++l) {
                // Only elements with l >= k are read and computed, and the copy goes to the lower
                // triangle, which this loop never reads. So the update can run in place; on the
                // diagonal both stores hit the same element.
                const double v = a * covariance[k * d + l] + w * otherCovariance[k * d + l] + g * delta[k] * delta[l];
                covariance[k * d + l] = v;
                covariance[l * d + k] = v;
            }
        // Adding w * delta is the same as a * mean + w * otherMean. With m = 3 and j = 1, w is
        // 0.25, so a mean of 2 merged with 4 becomes 2.5.
        for (int k = 0; k < d; ++k)
            mean[k] += w * delta[k];
        // The merged count becomes the starting count of the next iteration, so the weight of the
        // second density shrinks as the run goes on.
        m = n;
        benchmark::DoNotOptimize(covariance.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

// Registers each library case beside its baseline with the same arguments. Nothing is measured
// here; the functions and their arguments are kept until the benchmarks are run.
void registerTraining()
{
    // One-sample adaptation: one set of 1, 4, 8 and 30 features, three sets of 4.
    for (auto [S, f] : {std::pair{1, 1}, std::pair{1, 4}, std::pair{1, 8}, std::pair{1, 30}, std::pair{3, 4}}) {
        const std::string shape = "adapt/" + shapeName(1, S, f);
        benchmark::RegisterBenchmark((shape + "/mthb").c_str(), adaptMthb, S, f);
        benchmark::RegisterBenchmark((shape + "/baseline").c_str(), adaptBaseline, S, f);
    }
    // The one-sample path of the training update.
    for (int d : {4, 13, 30}) {
        const std::string shape = updateCaseName(1, d);
        benchmark::RegisterBenchmark((shape + "/mthb").c_str(), updateOneMthb, d);
        benchmark::RegisterBenchmark((shape + "/baseline").c_str(), updateOneBaseline, d);
    }
    // The address of the element itself is bound, not a copy, and it is read only when the case
    // runs, after this function has returned. The shapes behind dataShapes() must therefore
    // outlive the registration and must not move.
    for (const DataShape &shape : dataShapes()) {
        benchmark::RegisterBenchmark(("train/adapt/" + shape.name).c_str(), trainMthb, &shape);
        benchmark::RegisterBenchmark(("train/baseline/" + shape.name).c_str(), trainBaseline, &shape);
    }
    for (int d : kUpdateFeatures) {
        const std::string shape = updateCaseName(kUpdateBatch, d);
        benchmark::RegisterBenchmark((shape + "/mthb").c_str(), updateMthb, kUpdateBatch, d);
        benchmark::RegisterBenchmark((shape + "/baseline").c_str(), updateBaseline, kUpdateBatch, d);
    }
    // The name is written out by hand, for two densities of 30 features; it has to be changed
    // together with MergeCase::kFeatures.
    benchmark::RegisterBenchmark("merge/2x30/mthb", mergeMthb);
    benchmark::RegisterBenchmark("merge/2x30/baseline", mergeBaseline);
}

} // namespace bench
