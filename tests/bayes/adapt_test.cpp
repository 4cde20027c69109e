// Adaptation: one labelled sample at a time into every density of a model.
#include <mthb/mthb.h>

#include "models.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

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
