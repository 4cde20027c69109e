// Before anything is timed, every library case is compared with its baseline
// on the very data the benchmarks use, so a ratio never compares two different
// computations.
//
// Tolerances are relative: a log density may differ by 1e-9 of the magnitude of
// its terms (|a| + |b| + p ln 2 pi), probabilities by 1e-9 of their sum (1),
// a mean by 1e-9 of |mean| + standard deviation, a covariance entry by 1e-9 of
// sqrt(var_i var_j). The fixtures' condition numbers stay below about 1e2, so
// double rounding leaves these bounds far from reach unless the computations
// differ.
#include "baseline.hpp"
#include "eigenBaseline.hpp"
#include "fixtures.hpp"
#include "suite.hpp"

#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bench {

namespace {

constexpr double kRelative = 1e-9;

// Counts every comparison but prints only the first 20 failures, so a systematic disagreement
// doesn't flood stderr. The failure count still covers them all and becomes the result of
// selfCheck.
struct Tally {
    int failures = 0;
    int checks = 0;
    void expect(bool ok, const std::string &what)
    {
        ++checks;
        if (!ok) {
            ++failures;
            if (failures <= 20)
                std::fprintf(stderr, "self-check: %s\n", what.c_str());
        }
    }
};

// The p ln 2 pi term keeps the bound above zero when both logs are near zero. For a = b = -10 and
// p = 4 the bound is 1e-9 * (20 + 7.35), about 2.7e-8. A NaN on either side makes the comparison
// false and so counts as a disagreement.
bool closeLog(double a, double b, int p)
{
    return std::fabs(a - b) <= kRelative * (std::fabs(a) + std::fabs(b) + p * baseline::kLn2Pi);
}

// Each pattern is scored in its three forms, against the full scorer for the plain one and the
// marginal baseline for the other two. That gives 5 * 64 * 3 = 960 comparisons.
void checkDensities(Tally &t)
{
    for (int d : {2, 4, 8, 16, 32}) {
        DensityCase &c = densityCase(d);
        const Moments m = readMoments(c.density.d);
        const baseline::Scorer scorer(m);
        for (int i = 0; i < kPatterns; ++i) {
            const double *x = c.values[static_cast<size_t>(i)].data();
            const std::string where = " d=" + std::to_string(d) + " pattern " + std::to_string(i);
            double v = 0.0;
            // The status is tested before the value in each expect, so a failed call is a
            // disagreement whatever v holds.
            int32_t s = cmath_PDFMultivariateNormal_logValue(&c.density.d, &c.plain[static_cast<size_t>(i)]->p, &v);
            t.expect(s >= 0 && closeLog(v, scorer.logValue(x), d), "logValue full" + where);
            // Must follow the rule by which the fixture marks its invalid feature: for d = 4,
            // pattern 6 lacks feature 2. One feature drops out, so the tolerance counts d - 1
            // terms.
            const int32_t invalid = i % d;
            s = cmath_PDFMultivariateNormal_logValue(&c.density.d, &c.invalid1[static_cast<size_t>(i)]->p, &v);
            t.expect(s >= 0 && closeLog(v, baseline::logValueMarginal(m, x, nullptr, &invalid, 1), d - 1),
                     "logValue invalid1" + where);
            s = cmath_PDFMultivariateNormal_logValue(&c.density.d, &c.uncertain[static_cast<size_t>(i)]->p, &v);
            t.expect(s >= 0 &&
                         closeLog(v, baseline::logValueMarginal(m, x, c.uncertainties[static_cast<size_t>(i)].data(),
                                                                nullptr, 0),
                                  d),
                     "logValue uncertain" + where);
        }
    }
}

// Compares the library's sorted result with a baseline's entries.
bool sameRanking(const cmath_classifierResult &result, const std::vector<baseline::Entry> &entries)
{
    // The library's array is untyped, so its elements are read through a cast; the size test below
    // must pass before any of them is touched.
    const auto *got = static_cast<const cmath_categoryResult *>(result.data);
    const intptr_t K = static_cast<intptr_t>(entries.size());
    bool ok = result.size == K;
    // Looking probabilities up by category makes the order of the baseline's entries irrelevant;
    // only the library's result has to be sorted.
    std::map<int32_t, double> expected;
    for (const auto &e : entries)
        expected[e.category] = e.probability;
    for (intptr_t k = 0; ok && k < K; ++k) {
        // The count test comes first because operator[] would insert a zero probability for an
        // unknown category, which could then match a result close to zero.
        ok = expected.count(got[k].category) == 1 &&
             std::fabs(got[k].probability - expected[got[k].category]) <= kRelative;
        // Equal neighbours are accepted, so the order among ties is left open.
        if (ok && k > 0)
            ok = got[k - 1].probability >= got[k].probability;
    }
    return ok;
}

// Checks the scores of the single models before the ranking built from them, which helps to tell a
// wrong score from a wrong normalisation. For {3, 1, 4} that is 64 * 3 score and 64 ranking
// comparisons, plus 64 more with Eigen.
void checkModels(Tally &t, int K, int S, int f)
{
    ModelCase &c = modelCase(K, S, f);
    const std::vector<baseline::Model> models = baseline::modelsOf(c);
#if defined(MTHB_BENCH_EIGEN)
    // Stays null for shapes of several sets, and the loop below tests the pointer to skip Eigen
    // for them.
    std::unique_ptr<eigen::Classifier> eigenClassifier;
    if (S == 1)
        eigenClassifier = std::make_unique<eigen::Classifier>(c);
#endif
    const std::string shape = " " + shapeName(K, S, f);
    Result result;
    // Both baselines write through a raw pointer, so room for K entries has to exist beforehand.
    std::vector<baseline::Entry> entries(static_cast<size_t>(K));
    for (int i = 0; i < kPatterns; ++i) {
        const double *x = c.values[static_cast<size_t>(i)].data();
        const cmath_featurePattern *pattern = &c.patterns[static_cast<size_t>(i)]->p;
        for (int k = 0; k < K; ++k) {
            double v = 0.0;
            const int32_t s = cmath_categoryModelBayesian_matchScore(c.models.at(k), pattern, &v);
            // The score covers all sets together, so the tolerance uses the full number of
            // features: 12 for three sets of four.
            t.expect(s >= 0 && closeLog(v, models[static_cast<size_t>(k)].matchScore(x), S * f),
                     "matchScore" + shape + " model " + std::to_string(k) + " pattern " + std::to_string(i));
        }
        const int32_t s = cmath_categoryModelBayesian_classify(&c.models.v, pattern, &result.r);
        const std::string where = shape + " pattern " + std::to_string(i);
        baseline::classify(models, x, entries.data());
        t.expect(s >= 0 && sameRanking(result.r, entries), "classify" + where);
#if defined(MTHB_BENCH_EIGEN)
        if (eigenClassifier) {
            // Overwrites the entries of the first baseline, which have been compared by now; the
            // library's result is the same one as above.
            eigenClassifier->classify(x, entries.data());
            t.expect(s >= 0 && sameRanking(result.r, entries), "classify eigen" + where);
        }
#endif
    }
}

// Adds a single comparison to the tally however many entries there are, and stops at the first
// entry out of bounds. The tolerances are scaled by the reference r, not by the library's values.
void compareMoments(Tally &t, const cmath_PDFMultivariateNormal &density, const Moments &r, int64_t count,
                    const std::string &what)
{
    const Moments m = readMoments(density);
    // Dimension and sample count must agree exactly. The loops index both sides with r.n, so they
    // may only run once the dimensions are known to match.
    bool ok = m.n == r.n && density.sampleCount == count;
    const size_t n = static_cast<size_t>(r.n);
    for (size_t i = 0; ok && i < n; ++i) {
        // The standard deviation keeps the bound useful for a mean near zero: with mean 0 and
        // variance 4 it is 2e-9.
        const double sdi = std::sqrt(r.covariance[i * n + i]);
        ok = std::fabs(m.mean[i] - r.mean[i]) <= kRelative * (std::fabs(r.mean[i]) + sdi);
        // Scaling by both variances gives an off-diagonal entry a bound even if it is itself zero:
        // variances 4 and 9 allow 6e-9.
        for (size_t j = 0; ok && j < n; ++j)
            ok = std::fabs(m.covariance[i * n + j] - r.covariance[i * n + j]) <=
                 kRelative * std::sqrt(r.covariance[i * n + i] * r.covariance[j * n + j]);
    }
    t.expect(ok, what);
}

// Repacks the running baseline for the comparison above; the count travels separately because
// Moments has no field for it.
void compareMoments(Tally &t, const cmath_PDFMultivariateNormal &density, const baseline::Running &r,
                    const std::string &what)
{
    Moments m;
    m.n = r.n;
    m.mean = r.mean;
    m.covariance = r.covariance;
    compareMoments(t, density, m, r.count, what);
}

// Every sample of a data shape adapted to the model of its class, against the
// hand-written running moments and Eigen's batch moments of each class.
void checkDataShape(Tally &t, const DataShape &shape)
{
    const LabelledData &data = labelledData(shape);
    const int K = shape.classes();
    ModelList models(K);
    // One set holding every feature gives each model a single density, so the first element of
    // densities is all that has to be compared below.
    std::vector<std::vector<int32_t>> all(1);
    for (int j = 0; j < shape.features; ++j)
        all[0].push_back(j);
    for (int c = 0; c < K; ++c)
        setFeatureSets(models.at(c), all);
    std::vector<baseline::Running> running(static_cast<size_t>(K), baseline::Running(shape.features));
    Pattern pattern;
    for (size_t i = 0; i < data.values.size(); ++i) {
        pattern.setValues(data.values[i].data(), shape.features);
        // The label picks both the model and the running baseline, so each pair sees the same
        // samples in the same order. A failing call throws and ends the whole self-check.
        require(cmath_categoryModelBayesian_adapt(models.at(data.labels[i]), &pattern.p),
                "cmath_categoryModelBayesian_adapt");
        running[static_cast<size_t>(data.labels[i])].add(data.values[i].data());
    }
#if defined(MTHB_BENCH_EIGEN)
    const std::vector<Eigen::MatrixXd> classes = eigen::classMatrices(data, K);
#endif
    for (int c = 0; c < K; ++c) {
        const auto &density = *static_cast<const cmath_PDFMultivariateNormal *>(models.at(c)->densities.data);
        const std::string where = " " + shape.name + " class " + std::to_string(c);
        compareMoments(t, density, running[static_cast<size_t>(c)], "train" + where);
#if defined(MTHB_BENCH_EIGEN)
        const Eigen::MatrixXd &x = classes[static_cast<size_t>(c)];
        eigen::BatchMoments moments(x.rows(), x.cols());
        moments.compute(x);
        // The number of rows serves as the expected sample count, 50 for each class of Iris.
        compareMoments(t, density, eigen::toMoments(moments.mean, moments.covariance), x.rows(),
                       "train eigen" + where);
#endif
    }
}

// Three batches folded in one after the other: the merge with trained
// statistics is checked as well as the first update.
void checkUpdate(Tally &t, int batchSize, int d)
{
    const std::vector<std::vector<double>> samples = updateSamples(batchSize, d);
    PatternList batch(samples);
    Density density;
    baseline::Running running(d);
#if defined(MTHB_BENCH_EIGEN)
    const Eigen::MatrixXd x = eigen::toMatrix(samples);
    eigen::Running eigenRunning(x.rows(), x.cols());
#endif
    for (int round = 0; round < 3; ++round) {
        // The same batch goes in every round, so the second and third rounds merge into statistics
        // that are already trained. Comparing after each round shows at which merge a difference
        // first appears.
        require(cmath_PDFMultivariateNormal_updateWithDataNormalize(&density.d, &batch.v, 1.0),
                "cmath_PDFMultivariateNormal_updateWithDataNormalize");
        const std::string where = " " + updateCaseName(batchSize, d) + " round " + std::to_string(round);
        running.addBatch(samples);
        compareMoments(t, density.d, running, "update" + where);
#if defined(MTHB_BENCH_EIGEN)
        eigenRunning.addBatch(x);
        compareMoments(t, density.d, eigen::toMoments(eigenRunning.mean, eigenRunning.covariance),
                       eigenRunning.count, "update eigen" + where);
#endif
    }
}

// Covers three ways of training: adapting models of one and of several sets, adapting on the data
// shapes, and batch updates.
void checkTraining(Tally &t)
{
    for (auto [S, f] : {std::pair{1, 8}, std::pair{3, 4}}) {
        const std::vector<std::vector<double>> samples = gaussianSamples(S * f, 256, 0xADA97u);
        ModelList models(1);
        cmath_categoryModelBayesian *model = models.at(0);
        std::vector<std::vector<int32_t>> sets;
        for (int s = 0; s < S; ++s) {
            sets.emplace_back();
            // Sets are consecutive blocks of features: with f = 4, set 2 holds 8 to 11.
            for (int j = 0; j < f; ++j)
                sets.back().push_back(s * f + j);
        }
        setFeatureSets(model, sets);
        std::vector<baseline::Running> running(static_cast<size_t>(S), baseline::Running(f));
        Pattern pattern;
        std::vector<double> buffer(static_cast<size_t>(f));
        for (const auto &x : samples) {
            pattern.setValues(x.data(), S * f);
            require(cmath_categoryModelBayesian_adapt(model, &pattern.p), "cmath_categoryModelBayesian_adapt");
            for (int s = 0; s < S; ++s) {
                // Cuts out the features of set s, using the same s * f + j as the sets above; the
                // two must stay in step or the baseline would train on other features than the
                // density.
                for (int j = 0; j < f; ++j)
                    buffer[static_cast<size_t>(j)] = x[static_cast<size_t>(s * f + j)];
                running[static_cast<size_t>(s)].add(buffer.data());
            }
        }
        // Taken after the last adapt, so nothing that training does to the model's vector can
        // leave the pointer stale.
        const auto *densities = static_cast<const cmath_PDFMultivariateNormal *>(model->densities.data);
        for (int s = 0; s < S; ++s)
            compareMoments(t, densities[s], running[static_cast<size_t>(s)],
                           "adapt " + shapeName(1, S, f) + " set " + std::to_string(s));
    }

    for (const DataShape &shape : dataShapes())
        checkDataShape(t, shape);
    for (int d : kUpdateFeatures)
        checkUpdate(t, kUpdateBatch, d);
}

} // namespace

// Returns zero only if every comparison agreed and nothing threw; main times nothing otherwise.
// The fixtures are built once per process, so the cases checked here are the very objects that are
// timed later.
int selfCheck()
{
    Tally t;
    try {
        checkDensities(t);
        // These shapes include all of kMatchScoreShapes, so the matchScore cases are covered by
        // the same loop.
        for (const ModelShape &s : kClassifyShapes)
            checkModels(t, s.K, s.S, s.f);
        checkTraining(t);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "self-check: %s\n", e.what());
        // The extra one keeps the result nonzero when the exception came before any comparison had
        // failed.
        return t.failures + 1;
    }
    std::fprintf(stderr, "self-check: %d comparisons with the baselines, %d disagreements\n", t.checks, t.failures);
    return t.failures;
}

} // namespace bench
