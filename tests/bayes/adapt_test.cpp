// Adaptation: one labelled sample at a time into every density of a model.
#include <mthb/mthb.h>

#include "models.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

using testing_support::Density;
using testing_support::elements;
using testing_support::Model;

namespace {

// Sample-by-sample and batch training round differently; the statistics are
// sums of a few terms of the sample's magnitude, so they agree to a few ulps of
// the largest element.
void expectNearlyEqual(const std::vector<double> &expected, const std::vector<double> &actual)
{
    ASSERT_EQ(expected.size(), actual.size());
    double scale = 0;
    for (double e : expected)
        scale = std::fmax(scale, std::fabs(e));
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(expected[i], actual[i], 16 * DBL_EPSILON * scale) << i;
}

} // namespace

TEST(Adapt, ModelWithoutSetsStaysEmpty)
{
    Model model({}, 5);
    EXPECT_EQ(0, model.adapt({1, 2, 3}));
    EXPECT_EQ(0, model.densityCount());
    EXPECT_TRUE(model.sets().empty());
    EXPECT_EQ(5, model.m.identifier);
}

TEST(Adapt, FirstSampleCreatesOneDensityPerSet)
{
    Model model({{0, 1}, {2}}, 8);
    ASSERT_EQ(0, model.adapt({1.5, -2, 7}));
    ASSERT_EQ(2, model.densityCount());
    const cmath_PDFMultivariateNormal &a = model.density(0);
    const cmath_PDFMultivariateNormal &b = model.density(1);
    EXPECT_EQ(1, a.sampleCount);
    EXPECT_EQ(1, b.sampleCount);
    EXPECT_EQ((std::vector<double>{1.5, -2}), elements(a.mean));
    EXPECT_EQ(std::vector<double>{7}, elements(b.mean));
    EXPECT_EQ(std::vector<double>(4, 0.0), elements(a.covariance));
    EXPECT_EQ(std::vector<double>{0.0}, elements(b.covariance));
    // The densities keep identifier 0; the model's is not copied into them.
    EXPECT_EQ(0, a.identifier);
    EXPECT_EQ(0, b.identifier);
}

TEST(Adapt, SampleBySampleEqualsBatchTraining)
{
    const std::vector<std::vector<double>> samples = {{1, 2, 3}, {4, -1, 9}, {0.5, 7, 2}, {3, 3, 3}};
    Model model({{0, 1}, {2}});
    for (const auto &s : samples)
        ASSERT_EQ(0, model.adapt(s));
    Density a, b;
    std::vector<std::vector<double>> first, second;
    for (const auto &s : samples) {
        first.push_back({s[0], s[1]});
        second.push_back({s[2]});
    }
    ASSERT_EQ(0, a.train(first));
    ASSERT_EQ(0, b.train(second));
    EXPECT_EQ((std::vector<int32_t>{4, 4}), model.sampleCounts());
    expectNearlyEqual(elements(a.d.mean), elements(model.density(0).mean));
    expectNearlyEqual(elements(a.d.covariance), elements(model.density(0).covariance));
    expectNearlyEqual(elements(b.d.mean), elements(model.density(1).mean));
    expectNearlyEqual(elements(b.d.covariance), elements(model.density(1).covariance));
}

TEST(Adapt, UncertaintiesOfTheSetWidenTheCovariance)
{
    // Sets in reverse feature order: the uncertainties follow the set's order.
    Model model({{2, 0}, {1}});
    ASSERT_EQ(0, model.adapt({10, 20, 30}, {2, 5, 3}));
    // One sample: no scatter, only the outer product u u^T of u = (3, 2).
    EXPECT_EQ((std::vector<double>{9, 6, 6, 4}), elements(model.density(0).covariance));
    EXPECT_EQ(std::vector<double>{25}, elements(model.density(1).covariance));
    EXPECT_EQ((std::vector<double>{30, 10}), elements(model.density(0).mean));
}

// A set that holds any of the sample's invalid features does not learn the
// sample (its value there may be anything, NaN included); the other sets do.
TEST(Adapt, SetsHoldingInvalidFeaturesDoNotLearnTheSample)
{
    Model model({{0, 1}, {2}, {1, 3}});
    ASSERT_EQ(0, model.adapt({1, NAN, 3, 4}, {}, {1}));
    EXPECT_EQ((std::vector<int32_t>{0, 1, 0}), model.sampleCounts());
    EXPECT_EQ(std::vector<double>{3}, elements(model.density(1).mean));
    ASSERT_EQ(0, model.adapt({5, 6, 7, 8}, {}, {2, 9}));
    EXPECT_EQ((std::vector<int32_t>{1, 1, 1}), model.sampleCounts());
    EXPECT_EQ((std::vector<double>{5, 6}), elements(model.density(0).mean));
    EXPECT_EQ(std::vector<double>{3}, elements(model.density(1).mean));
}

TEST(Adapt, SetsOfAnotherNumberAreInconsistentAndNothingChanges)
{
    for (const testing_support::FeatureSets &replacement :
         {testing_support::FeatureSets{{0, 1}}, testing_support::FeatureSets{{0, 1}, {2}, {0}}}) {
        Model model({{0, 1}, {2}});
        ASSERT_EQ(0, model.adapt({1, 2, 3}));
        ASSERT_EQ(0, model.adapt({2, 0, 5}));
        const std::vector<double> mean = elements(model.density(0).mean);
        model.setSets(replacement);
        EXPECT_EQ(STATUS_MODEL_INCONSISTENT, model.adapt({9, 9, 9}));
        EXPECT_EQ((std::vector<int32_t>{2, 2}), model.sampleCounts());
        EXPECT_EQ(mean, elements(model.density(0).mean));
    }
}

TEST(Adapt, FailureAtSetKKeepsTheSampleOnlyBeforeK)
{
    struct Case {
        testing_support::FeatureSets replacement;
    } cases[] = {
        {{{0, 1}, {2, 0}, {1}}},  // set 1 of another size than its density
        {{{0, 1}, {7}, {1}}},     // set 1 reaches past the sample
        {{{0, 1}, {-1}, {1}}},    // a negative index
    };
    for (const Case &c : cases) {
        Model model({{0, 1}, {2}, {1}});
        ASSERT_EQ(0, model.adapt({1, 2, 3}));
        model.setSets(c.replacement);
        const int32_t s = model.adapt({3, 4, 5});
        EXPECT_EQ(STATUS_DIMENSION_MISMATCH, s);
        EXPECT_EQ((std::vector<int32_t>{2, 1, 1}), model.sampleCounts());
        EXPECT_EQ((std::vector<double>{2, 3}), elements(model.density(0).mean));
        EXPECT_EQ(std::vector<double>{3}, elements(model.density(1).mean));
    }
}

TEST(Adapt, FailingFirstAdaptationKeepsTheCreatedDensities)
{
    // The densities of the sets after the failing one are created untrained;
    // a later adaptation with good sets trains them all.
    Model model({{0}, {5}, {1}});
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, model.adapt({1, 2, 3}));
    EXPECT_EQ((std::vector<int32_t>{1, 0, 0}), model.sampleCounts());
    testing_support::Pattern p({1, 2, 3});
    double score = 7;
    model.setSets({{0}, {2}, {1}});
    EXPECT_EQ(STATUS_DEGENERATE, cmath_categoryModelBayesian_matchScore(&model.m, &p.p, &score));
    EXPECT_EQ(7, score);
    ASSERT_EQ(0, model.adapt({3, 4, 5}));
    EXPECT_EQ((std::vector<int32_t>{2, 1, 1}), model.sampleCounts());
}

namespace {

// Mean and population covariance, the uncertainties' u u^T included, of the
// rows (and uncertainty rows, empty where a row has none), in long double.
void referenceMoments(const std::vector<std::vector<double>> &rows, const std::vector<std::vector<double>> &us,
                      std::vector<long double> &mean, std::vector<long double> &covariance)
{
    const size_t d = rows[0].size();
    const long double n = static_cast<long double>(rows.size());
    mean.assign(d, 0.0L);
    covariance.assign(d * d, 0.0L);
    for (const auto &r : rows)
        for (size_t k = 0; k < d; ++k)
            mean[k] += r[k];
    for (long double &m : mean)
        m /= n;
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t k = 0; k < d; ++k)
            for (size_t l = 0; l < d; ++l) {
                long double v = (rows[i][k] - mean[k]) * (rows[i][l] - mean[l]);
                if (!us[i].empty())
                    v += static_cast<long double>(us[i][k]) * us[i][l];
                covariance[k * d + l] += v;
            }
    for (long double &c : covariance)
        c /= n;
}

} // namespace

// Adaptation one sample at a time against the moments of the samples in long
// double, at every number of features the arithmetic takes apart (fewer than
// four, whole groups of four, one to three more, beyond the 64 of its fused
// way), the set's features in another order than the sample's, with and
// without uncertainties, and with a feature of a magnitude outside the range
// computed in place. The covariance stays exactly symmetric.
TEST(Adapt, EveryNumberOfFeaturesAgreesWithTheMomentsOfItsSamples)
{
    struct Case {
        int d;
        bool uncertain;
        double large; // the magnitude of the last feature's values, 0: moderate
    } cases[] = {{1, false, 0}, {2, true, 0},  {3, false, 0}, {4, true, 0},   {5, false, 0},
                 {6, true, 0},  {7, false, 0}, {8, true, 0},  {13, false, 0}, {30, true, 0},
                 {64, true, 0}, {65, true, 0}, {6, false, 1e150}};
    std::mt19937_64 rng(0xADA9u);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> unit(0.1, 1.0);
    for (const Case &c : cases) {
        SCOPED_TRACE("d " + std::to_string(c.d) + (c.uncertain ? ", uncertainties" : "") +
                     (c.large != 0 ? ", a large feature" : ""));
        const size_t d = static_cast<size_t>(c.d);
        // The set reads features d + 1, d, ..., 2 of a sample of d + 2.
        std::vector<int32_t> set;
        for (size_t k = 0; k < d; ++k)
            set.push_back(static_cast<int32_t>(d + 1 - k));
        Model model({set});
        std::vector<std::vector<double>> gathered, gatheredU;
        for (size_t i = 0; i < 3 * d + 5; ++i) {
            std::vector<double> x(d + 2), u;
            for (size_t k = 0; k < d + 2; ++k)
                x[k] = 3.0 + static_cast<double>(k) + normal(rng) + 0.5 * (k > 0 ? x[k - 1] : 0.0);
            if (c.large != 0)
                x[set.back()] *= c.large;
            if (c.uncertain && i % 2 == 1)
                for (size_t k = 0; k < d + 2; ++k)
                    u.push_back(unit(rng));
            ASSERT_EQ(0, model.adapt(x, u));
            gathered.emplace_back();
            gatheredU.emplace_back();
            for (int32_t j : set) {
                gathered.back().push_back(x[static_cast<size_t>(j)]);
                if (!u.empty())
                    gatheredU.back().push_back(u[static_cast<size_t>(j)]);
            }
        }
        std::vector<long double> mean, covariance;
        referenceMoments(gathered, gatheredU, mean, covariance);
        const cmath_PDFMultivariateNormal &density = model.density(0);
        ASSERT_EQ(static_cast<int32_t>(gathered.size()), density.sampleCount);
        for (size_t k = 0; k < d; ++k) {
            const double m = density.mean.rowPointers[k][0];
            EXPECT_NEAR(static_cast<double>(mean[k]), m, 1e-14 * std::fabs(static_cast<double>(mean[k]))) << k;
            for (size_t l = 0; l < d; ++l) {
                // Relative to the entry's scale: the geometric mean of its variances.
                const double scale =
                    std::sqrt(static_cast<double>(covariance[k * d + k]) * static_cast<double>(covariance[l * d + l]));
                EXPECT_NEAR(static_cast<double>(covariance[k * d + l]), density.covariance.rowPointers[k][l],
                            1e-12 * scale)
                    << k << "," << l;
                const double a = density.covariance.rowPointers[k][l], b = density.covariance.rowPointers[l][k];
                EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a)) << k << "," << l;
            }
        }
    }
}

// A value or uncertainty that is not finite in a trained model's set fails
// with STATUS_NOT_FINITE and leaves the density as it was.
TEST(Adapt, ValuesThatAreNotFiniteAreRefused)
{
    for (int d : {3, 6}) {
        std::vector<int32_t> set;
        for (int k = 0; k < d; ++k)
            set.push_back(k);
        Model model({set});
        std::vector<double> x(static_cast<size_t>(d));
        for (int i = 0; i < 2 * d; ++i) {
            for (int k = 0; k < d; ++k)
                x[static_cast<size_t>(k)] = std::sin(1.0 + i * d + k);
            ASSERT_EQ(0, model.adapt(x));
        }
        const std::vector<double> mean = elements(model.density(0).mean);
        const std::vector<double> covariance = elements(model.density(0).covariance);
        const std::vector<double> ones(static_cast<size_t>(d), 1.0);
        std::vector<double> bad = x, badU = ones;
        bad[static_cast<size_t>(d - 1)] = NAN;
        badU[0] = INFINITY;
        EXPECT_EQ(STATUS_NOT_FINITE, model.adapt(bad));
        EXPECT_EQ(STATUS_NOT_FINITE, model.adapt(x, badU));
        bad[static_cast<size_t>(d - 1)] = -INFINITY;
        EXPECT_EQ(STATUS_NOT_FINITE, model.adapt(bad, ones));
        EXPECT_EQ(2 * d, model.density(0).sampleCount);
        EXPECT_EQ(mean, elements(model.density(0).mean));
        EXPECT_EQ(covariance, elements(model.density(0).covariance));
    }
}
