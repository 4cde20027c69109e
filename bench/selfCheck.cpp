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

bool closeLog(double a, double b, int p)
{
    return std::fabs(a - b) <= kRelative * (std::fabs(a) + std::fabs(b) + p * baseline::kLn2Pi);
}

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
            int32_t s = cmath_PDFMultivariateNormal_logValue(&c.density.d, &c.plain[static_cast<size_t>(i)]->p, &v);
            t.expect(s >= 0 && closeLog(v, scorer.logValue(x), d), "logValue full" + where);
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

void checkModels(Tally &t, int K, int S, int f)
{
    ModelCase &c = modelCase(K, S, f);
    const std::vector<baseline::Model> models = baseline::modelsOf(c);
    const std::string shape = " " + shapeName(K, S, f);
    Result result;
    std::vector<baseline::Entry> entries(static_cast<size_t>(K));
    for (int i = 0; i < kPatterns; ++i) {
        const double *x = c.values[static_cast<size_t>(i)].data();
        const cmath_featurePattern *pattern = &c.patterns[static_cast<size_t>(i)]->p;
        for (int k = 0; k < K; ++k) {
            double v = 0.0;
            const int32_t s = cmath_categoryModelBayesian_matchScore(c.models.at(k), pattern, &v);
            t.expect(s >= 0 && closeLog(v, models[static_cast<size_t>(k)].matchScore(x), S * f),
                     "matchScore" + shape + " model " + std::to_string(k) + " pattern " + std::to_string(i));
        }
        const int32_t s = cmath_categoryModelBayesian_classify(&c.models.v, pattern, &result.r);
        baseline::classify(models, x, entries.data());
        const auto *got = static_cast<const cmath_categoryResult *>(result.r.data);
        bool ok = s >= 0 && result.r.size == K;
        std::map<int32_t, double> expected;
        for (const auto &e : entries)
            expected[e.category] = e.probability;
        for (int k = 0; ok && k < K; ++k) {
            ok = expected.count(got[k].category) == 1 &&
                 std::fabs(got[k].probability - expected[got[k].category]) <= kRelative;
            if (ok && k > 0)
                ok = got[k - 1].probability >= got[k].probability;
        }
        t.expect(ok, "classify" + shape + " pattern " + std::to_string(i));
    }
}

void compareMoments(Tally &t, const cmath_PDFMultivariateNormal &density, const baseline::Running &r,
                    const std::string &what)
{
    const Moments m = readMoments(density);
    bool ok = m.n == r.n && density.sampleCount == r.count;
    const size_t n = static_cast<size_t>(r.n);
    for (size_t i = 0; ok && i < n; ++i) {
        const double sdi = std::sqrt(r.covariance[i * n + i]);
        ok = std::fabs(m.mean[i] - r.mean[i]) <= kRelative * (std::fabs(r.mean[i]) + sdi);
        for (size_t j = 0; ok && j < n; ++j)
            ok = std::fabs(m.covariance[i * n + j] - r.covariance[i * n + j]) <=
                 kRelative * std::sqrt(r.covariance[i * n + i] * r.covariance[j * n + j]);
    }
    t.expect(ok, what);
}

void checkTraining(Tally &t)
{
    for (auto [S, f] : {std::pair{1, 8}, std::pair{3, 4}}) {
        const std::vector<std::vector<double>> samples = gaussianSamples(S * f, 256, 0xADA97u);
        ModelList models(1);
        cmath_categoryModelBayesian *model = models.at(0);
        std::vector<std::vector<int32_t>> sets;
        for (int s = 0; s < S; ++s) {
            sets.emplace_back();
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
                for (int j = 0; j < f; ++j)
                    buffer[static_cast<size_t>(j)] = x[static_cast<size_t>(s * f + j)];
                running[static_cast<size_t>(s)].add(buffer.data());
            }
        }
        const auto *densities = static_cast<const cmath_PDFMultivariateNormal *>(model->densities.data);
        for (int s = 0; s < S; ++s)
            compareMoments(t, densities[s], running[static_cast<size_t>(s)],
                           "adapt " + shapeName(1, S, f) + " set " + std::to_string(s));
    }

    const int d = 8;
    const std::vector<std::vector<double>> samples = gaussianSamples(d, 1000, 0xBA7C4u);
    PatternList batch(1000);
    for (int i = 0; i < 1000; ++i)
        require(cstd_vectord_assignElements(&batch.at(i)->values, samples[static_cast<size_t>(i)].data(), d),
                "cstd_vectord_assignElements");
    Density density;
    baseline::Running running(d);
    for (int round = 0; round < 3; ++round) {
        require(cmath_PDFMultivariateNormal_updateWithDataNormalize(&density.d, &batch.v, 1.0),
                "cmath_PDFMultivariateNormal_updateWithDataNormalize");
        running.addBatch(samples);
        compareMoments(t, density.d, running, "update round " + std::to_string(round));
    }
}

} // namespace

int selfCheck()
{
    Tally t;
    try {
        checkDensities(t);
        checkModels(t, 3, 1, 4);
        checkModels(t, 3, 1, 13);
        checkModels(t, 3, 1, 30);
        checkModels(t, 10, 3, 4);
        checkTraining(t);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "self-check: %s\n", e.what());
        return t.failures + 1;
    }
    std::fprintf(stderr, "self-check: %d comparisons with the baselines, %d disagreements\n", t.checks, t.failures);
    return t.failures;
}

} // namespace bench
