// Scoring cases: the log density on its full and gathered ways, the match
// score and the classification of category models, each beside its baseline.
#include "baseline.hpp"
#include "fixtures.hpp"
#include "suite.hpp"

#include <exception>
#include <string>
#include <vector>

namespace bench {

namespace {

// The kind of pattern a log-density case scores. It picks the pattern list on one side and, on the
// other, the baseline function: Full goes through a scorer built beforehand, the other two through
// the marginal density, which takes the uncertainties or the left-out features as arguments.
enum class Way { Full, Invalid1, Uncertain };

// Gives the middle part of a case's name. The switch has no default label, so a compiler can warn
// when a new enumerator is not handled; the final return serves only a value outside the
// enumeration.
const char *wayName(Way w)
{
    switch (w) {
    case Way::Full:
        return "full";
    case Way::Invalid1:
        return "invalid1";
    case Way::Uncertain:
        return "uncertain";
    }
    return "?";
}

// Times one library call per iteration, going round the prepared patterns so that successive calls
// see different input. An exception, from the set-up or the loop, is turned into an error of this
// one case, and the remaining benchmarks still run.
void logValueMthb(benchmark::State &state, int d, Way way)
{
    try {
        DensityCase &c = densityCase(d);
        // The last branch takes whatever is neither Full nor Invalid1, so a new Way would silently
        // run on the uncertain patterns unless this line is extended too.
        const auto &patterns = way == Way::Full ? c.plain : way == Way::Invalid1 ? c.invalid1 : c.uncertain;
        // Created after the case has been fetched and reported straight after the loop, so that it
        // brackets the timed calls and not the set-up.
        AllocationCounter allocations;
        unsigned i = 0;
        for (auto _ : state) {
            double v = 0.0;
            const int32_t status =
                cmath_PDFMultivariateNormal_logValue(&c.density.d, &patterns[i % kPatterns]->p, &v);
            // Only a negative status counts as failure; zero and positive values pass.
            // SkipWithError does not leave a range-based loop by itself, hence the break.
            if (status < 0) {
                state.SkipWithError(("cmath_PDFMultivariateNormal_logValue: " + std::to_string(status)).c_str());
                break;
            }
            // Marks the result as used; otherwise the compiler would be free to drop work whose
            // value nobody reads.
            benchmark::DoNotOptimize(v);
            ++i;
        }
        allocations.report(state);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// The counterpart of logValueMthb on plain arrays. The moments are read out of the same density
// and the scorer is built before the loop, so neither is part of the measured time.
void logValueBaseline(benchmark::State &state, int d, Way way)
{
    try {
        DensityCase &c = densityCase(d);
        const Moments m = readMoments(c.density.d);
        const baseline::Scorer scorer(m);
        unsigned i = 0;
        for (auto _ : state) {
            const unsigned k = i % kPatterns;
            const double *x = c.values[k].data();
            double v = 0.0;
            if (way == Way::Full) {
                v = scorer.logValue(x);
            } else if (way == Way::Invalid1) {
                // The left-out feature moves with the pattern: for d = 4, pattern 6 leaves out
                // feature 6 % 4 = 2. The index depends on k, the wrapped pattern number, and not
                // on i, so a pattern has the same feature left out each time it comes round.
                const int32_t invalid = static_cast<int32_t>(k % static_cast<unsigned>(d));
                v = baseline::logValueMarginal(m, x, nullptr, &invalid, 1);
            } else {
                // No feature is left out here: the null list goes with a count of 0, and the
                // uncertainties of the same pattern k take its place.
                v = baseline::logValueMarginal(m, x, c.uncertainties[k].data(), nullptr, 0);
            }
            benchmark::DoNotOptimize(v);
            ++i;
        }
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// Scores one pattern against one model per iteration. Model and pattern advance together but wrap
// separately: with K = 3, calls 0 to 3 use models 0, 1, 2, 0, while the pattern number runs on to
// kPatterns before it starts again.
void matchScoreMthb(benchmark::State &state, int K, int S, int f)
{
    try {
        ModelCase &c = modelCase(K, S, f);
        AllocationCounter allocations;
        unsigned i = 0;
        for (auto _ : state) {
            double v = 0.0;
            const int32_t status = cmath_categoryModelBayesian_matchScore(
                c.models.at(static_cast<intptr_t>(i % static_cast<unsigned>(K))), &c.patterns[i % kPatterns]->p, &v);
            if (status < 0) {
                state.SkipWithError(("cmath_categoryModelBayesian_matchScore: " + std::to_string(status)).c_str());
                break;
            }
            benchmark::DoNotOptimize(v);
            ++i;
        }
        allocations.report(state);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// Walks through models and patterns with the same two remainders as matchScoreMthb, so call i
// scores the same pair on both sides. The models are converted once, before the loop.
void matchScoreBaseline(benchmark::State &state, int K, int S, int f)
{
    try {
        ModelCase &c = modelCase(K, S, f);
        const std::vector<baseline::Model> models = baseline::modelsOf(c);
        unsigned i = 0;
        for (auto _ : state) {
            const double v = models[i % static_cast<unsigned>(K)].matchScore(c.values[i % kPatterns].data());
            benchmark::DoNotOptimize(v);
            ++i;
        }
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// Scores one pattern against the whole list of K models per iteration, writing into one Result
// that lives across the loop.
void classifyMthb(benchmark::State &state, int K, int S, int f)
{
    try {
        ModelCase &c = modelCase(K, S, f);
        Result result;
        // The first call sizes the result; the steady state reuses its storage.
        require(cmath_categoryModelBayesian_classify(&c.models.v, &c.patterns[0]->p, &result.r),
                "cmath_categoryModelBayesian_classify");
        AllocationCounter allocations;
        unsigned i = 0;
        for (auto _ : state) {
            const int32_t status =
                cmath_categoryModelBayesian_classify(&c.models.v, &c.patterns[i % kPatterns]->p, &result.r);
            if (status < 0) {
                state.SkipWithError(("cmath_categoryModelBayesian_classify: " + std::to_string(status)).c_str());
                break;
            }
            // Passing the pointer makes the storage visible to the outside, and ClobberMemory then
            // makes the compiler assume that it is read. Together they keep the writes to the
            // entries from being optimised away.
            benchmark::DoNotOptimize(result.r.data);
            benchmark::ClobberMemory();
            ++i;
        }
        allocations.report(state);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// Writes into an array of K entries, one per model, allocated before the loop, so the baseline too
// reuses its storage from call to call.
void classifyBaseline(benchmark::State &state, int K, int S, int f)
{
    try {
        ModelCase &c = modelCase(K, S, f);
        const std::vector<baseline::Model> models = baseline::modelsOf(c);
        std::vector<baseline::Entry> entries(static_cast<size_t>(K));
        unsigned i = 0;
        for (auto _ : state) {
            baseline::classify(models, c.values[i % kPatterns].data(), entries.data());
            benchmark::DoNotOptimize(entries.data());
            benchmark::ClobberMemory();
            ++i;
        }
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// N patterns classified at once (one batch call) against one by one (N
// classify calls), the models prepared; reported per pattern.
constexpr int kBatchPatterns = 1024;

// Lays the patterns end to end in one array, row after row, as the batch call takes them. There
// are kBatchPatterns rows whatever kPatterns is: row i repeats pattern i % kPatterns, the same
// order in which classifyBatchSingle visits them.
std::vector<double> batchBlock(const ModelCase &c)
{
    std::vector<double> block;
    for (int i = 0; i < kBatchPatterns; ++i)
        block.insert(block.end(), c.values[i % kPatterns].begin(), c.values[i % kPatterns].end());
    return block;
}

// Times one batch call over the whole block. The models are prepared first, so that this work does
// not fall into the first timed iteration.
void classifyBatchMthb(benchmark::State &state, int K, int S, int f)
{
    try {
        ModelCase &c = modelCase(K, S, f);
        require(cmath_categoryModelBayesian_prepareList(&c.models.v), "cmath_categoryModelBayesian_prepareList");
        const std::vector<double> block = batchBlock(c);
        // A row of K probabilities per pattern, beside one best index per pattern. For K = 5 that
        // is 1024 * 5 = 5120 values; the product is formed in int before the cast, which holds for
        // the shapes registered below.
        std::vector<double> probabilities(static_cast<size_t>(kBatchPatterns * K));
        std::vector<int32_t> best(kBatchPatterns);
        AllocationCounter allocations;
        for (auto _ : state) {
            const int32_t status = cmath_categoryModelBayesian_classifyBatch(
                &c.models.v, block.data(), kBatchPatterns, c.features(), probabilities.data(), best.data());
            if (status < 0) {
                state.SkipWithError(("cmath_categoryModelBayesian_classifyBatch: " + std::to_string(status)).c_str());
                break;
            }
            benchmark::DoNotOptimize(probabilities.data());
            benchmark::ClobberMemory();
        }
        allocations.report(state);
        // An iteration handles 1024 patterns, so the count is passed on to bring the figure down
        // to one pattern.
        reportSamples(state, kBatchPatterns);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// The same 1024 patterns in the same order, with one classify call each. As an iteration covers as
// much work as one batch call, the two figures per pattern can be compared directly.
void classifyBatchSingle(benchmark::State &state, int K, int S, int f)
{
    try {
        ModelCase &c = modelCase(K, S, f);
        require(cmath_categoryModelBayesian_prepareList(&c.models.v), "cmath_categoryModelBayesian_prepareList");
        Result result;
        for (auto _ : state) {
            for (int i = 0; i < kBatchPatterns; ++i) {
                const int32_t status =
                    cmath_categoryModelBayesian_classify(&c.models.v, &c.patterns[i % kPatterns]->p, &result.r);
                if (status < 0) {
                    state.SkipWithError(("cmath_categoryModelBayesian_classify: " + std::to_string(status)).c_str());
                    break;
                }
            }
            benchmark::ClobberMemory();
        }
        reportSamples(state, kBatchPatterns);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

} // namespace

// Registers the cases in pairs whose names differ only in the last part, so that a case and its
// counterpart can be matched by their common prefix. The arguments after the function are stored
// with the benchmark and handed over when it runs.
void registerScoring()
{
    for (int d : {2, 4, 8, 16, 32}) {
        const std::string shape = "logValue/full/d=" + std::to_string(d);
        benchmark::RegisterBenchmark((shape + "/mthb").c_str(), logValueMthb, d, Way::Full);
        benchmark::RegisterBenchmark((shape + "/baseline").c_str(), logValueBaseline, d, Way::Full);
    }
    for (Way way : {Way::Invalid1, Way::Uncertain})
        for (int d : {4, 16}) {
            // Gives names such as logValue/invalid1/d=4, to which the two sides are appended.
            // These ways run at two sizes only, against five for the full one.
            const std::string shape = std::string("logValue/") + wayName(way) + "/d=" + std::to_string(d);
            benchmark::RegisterBenchmark((shape + "/mthb").c_str(), logValueMthb, d, way);
            benchmark::RegisterBenchmark((shape + "/baseline").c_str(), logValueBaseline, d, way);
        }
    // Models x sets x features per set (see fixtures.hpp).
    for (const ModelShape &s : kMatchScoreShapes) {
        const std::string name = shapeName(s.K, s.S, s.f);
        benchmark::RegisterBenchmark(("matchScore/" + name + "/mthb").c_str(), matchScoreMthb, s.K, s.S, s.f);
        benchmark::RegisterBenchmark(("matchScore/" + name + "/baseline").c_str(), matchScoreBaseline, s.K, s.S,
                                     s.f);
    }
    for (const ModelShape &s : kClassifyShapes) {
        const std::string name = shapeName(s.K, s.S, s.f);
        benchmark::RegisterBenchmark(("classify/" + name + "/mthb").c_str(), classifyMthb, s.K, s.S, s.f);
        benchmark::RegisterBenchmark(("classify/" + name + "/baseline").c_str(), classifyBaseline, s.K, s.S, s.f);
    }
    // One joint set, and sets of one feature each (naive models).
    for (const ModelShape &s : {ModelShape{3, 1, 4}, ModelShape{3, 1, 13}, ModelShape{2, 1, 30}, ModelShape{5, 8, 1},
                                ModelShape{5, 30, 1}, ModelShape{5, 100, 1}}) {
        // The batch size stands in front of the shape, so the name starts with classifyBatch/1024x
        // and follows kBatchPatterns if that changes.
        const std::string name = "classifyBatch/" + std::to_string(kBatchPatterns) + "x" + shapeName(s.K, s.S, s.f);
        benchmark::RegisterBenchmark((name + "/mthb").c_str(), classifyBatchMthb, s.K, s.S, s.f);
        benchmark::RegisterBenchmark((name + "/single").c_str(), classifyBatchSingle, s.K, s.S, s.f);
    }
}

} // namespace bench
