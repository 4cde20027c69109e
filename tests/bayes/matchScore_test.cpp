// The match score of a pattern under a category model, and classification
// against a list of models.
#include <mthb/mthb.h>

#include "../normal/densityFixture.hpp"
#include "faultWalk.hpp"
#include "models.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <string>

using testing_support::Model;
using testing_support::Models;
using testing_support::Pattern;
using testing_support::Result;

namespace {

const long double kLn2Pi = std::log(2.0L * 3.14159265358979323846264338327950288L);

// The log density of a one-feature normal N(mean, variance) at x, in long double.
long double logNormal1(long double x, long double mean, long double variance)
{
    return -0.5L * (kLn2Pi + (x - mean) * (x - mean) / variance + std::log(variance));
}

// A log density is a sum of terms of magnitude up to `scale`; its double
// evaluation is exact to a few ulps of that scale, whatever the sum itself.
void expectLogNear(long double expected, double actual, long double scale)
{
    EXPECT_NEAR(static_cast<double>(expected), actual, static_cast<double>(64 * DBL_EPSILON * scale));
}

// A one-feature set {feature} whose density has the given mean and variance 1:
// the population variance of the samples mean - 1 and mean + 1.
void trainUnitVariance(Model &model, double mean, int32_t features = 1)
{
    ASSERT_EQ(0, model.adapt(std::vector<double>(static_cast<size_t>(features), mean - 1)));
    ASSERT_EQ(0, model.adapt(std::vector<double>(static_cast<size_t>(features), mean + 1)));
}

int32_t score(Model &model, Pattern &pattern, double &out)
{
    return cmath_categoryModelBayesian_matchScore(&model.m, &pattern.p, &out);
}

} // namespace

TEST(MatchScore, ModelWithoutDensitiesScoresZero)
{
    for (const testing_support::FeatureSets &sets :
         {testing_support::FeatureSets{}, testing_support::FeatureSets{{0, 1}, {7}}}) {
        Model model(sets);
        Pattern p({1, 2});
        double s = 5;
        ASSERT_EQ(0, score(model, p, s));
        EXPECT_EQ(0.0, s);
    }
}

TEST(MatchScore, SumsTheLogDensitiesOfTheSets)
{
    // Set {0}: samples 1, 3 (mean 2, variance 1); set {1}: 10, 14 (mean 12, variance 4).
    Model model({{0}, {1}});
    ASSERT_EQ(0, model.adapt({1, 10}));
    ASSERT_EQ(0, model.adapt({3, 14}));
    const long double a = logNormal1(2.5L, 2, 1);
    const long double b = logNormal1(11, 12, 4);
    const long double scale = 2 * kLn2Pi + 2;

    Pattern p({2.5, 11});
    double s = 0;
    ASSERT_EQ(0, score(model, p, s));
    expectLogNear(a + b, s, scale);

    // A feature listed as invalid is left out: set {1} has no valid feature
    // and adds 0, whatever value the pattern holds there.
    Pattern q({2.5, NAN}, {}, {1});
    double t = 0;
    ASSERT_EQ(0, score(model, q, t));
    expectLogNear(a, t, scale);

    // Uncertainties reach each density in the set's order and widen it by u^2.
    Pattern r({2.5, 11}, {0.5, 2});
    double w = 0;
    ASSERT_EQ(0, score(model, r, w));
    expectLogNear(logNormal1(2.5L, 2, 1.25L) + logNormal1(11, 12, 8), w, scale);
}

TEST(MatchScore, SetsAreScoredInTheirOwnOrder)
{
    // Set {1} learns the second feature (mean 2, variance 1), set {0} the first
    // (mean 12, variance 4).
    Model model({{1}, {0}});
    ASSERT_EQ(0, model.adapt({10, 1}));
    ASSERT_EQ(0, model.adapt({14, 3}));
    Pattern p({11, 2.5});
    double s = 0;
    ASSERT_EQ(0, score(model, p, s));
    expectLogNear(logNormal1(2.5L, 2, 1) + logNormal1(11, 12, 4), s, 2 * kLn2Pi + 2);
}

TEST(MatchScore, FailuresLeaveTheScore)
{
    struct Case {
        const char *what;
        testing_support::FeatureSets sets; // replaces the sets {0}, {1} after training
        std::vector<double> uncertainties;
        int32_t status;
    } cases[] = {
        {"more densities than sets", {{0}}, {}, STATUS_MODEL_INCONSISTENT},
        {"no sets left", {}, {}, STATUS_MODEL_INCONSISTENT},
        {"index past the values", {{0}, {2}}, {}, STATUS_DIMENSION_MISMATCH},
        {"negative index", {{-1}, {1}}, {}, STATUS_DIMENSION_MISMATCH},
        {"index past the uncertainties", {{0}, {1}}, {0.5}, STATUS_DIMENSION_MISMATCH},
    };
    for (const Case &c : cases) {
        Model model({{0}, {1}});
        ASSERT_EQ(0, model.adapt({1, 10}));
        ASSERT_EQ(0, model.adapt({3, 14}));
        model.setSets(c.sets);
        Pattern p({2.5, 11}, c.uncertainties);
        double s = 123;
        EXPECT_EQ(c.status, score(model, p, s)) << c.what;
        EXPECT_EQ(123, s) << c.what;
    }
}

TEST(MatchScore, SetsBeyondTheDensitiesAreNotScored)
{
    Model model({{0}});
    trainUnitVariance(model, 2);
    Pattern p({2.5, 11});
    double before = 0, after = 0;
    ASSERT_EQ(0, score(model, p, before));
    model.setSets({{0}, {99}}); // the second set has no density and is never read
    ASSERT_EQ(0, score(model, p, after));
    EXPECT_EQ(before, after);
}

TEST(MatchScore, EmptySetReportsAsTheDensityDoes)
{
    Model model({{0}});
    trainUnitVariance(model, 2);
    model.setSets({{}});
    Pattern empty;
    double direct = 0;
    const int32_t expected = cmath_PDFMultivariateNormal_logValue(&model.density(0), &empty.p, &direct);
    Pattern p({2.5});
    double s = 77;
    EXPECT_EQ(expected, score(model, p, s));
    if (expected >= 0)
        EXPECT_EQ(direct, s);
    else
        EXPECT_EQ(77, s);
}

TEST(Classify, EmptyListGivesNoEntries)
{
    Models models;
    Pattern p({1});
    Result r;
    const cmath_categoryResult stale{3, 0.5};
    ASSERT_EQ(0, cstd_vector__pushBack(&r.r, &stale));
    testing_support::Doubles none, probabilities;
    const int32_t expected = cmath_computeProbabilitiesFromLikelihoods(&none.v, &probabilities.v);
    EXPECT_EQ(expected, cmath_categoryModelBayesian_classify(&models.v, &p.p, &r.r));
    EXPECT_TRUE(r.entries().empty());
}

TEST(Classify, OneModelHasProbabilityOne)
{
    Model model({{0}}, 17);
    trainUnitVariance(model, 0);
    Models models;
    models.add(model.m);
    Pattern p({-40}); // far out: a large negative, still finite score
    Result r;
    ASSERT_EQ(0, cmath_categoryModelBayesian_classify(&models.v, &p.p, &r.r));
    const auto e = r.entries();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(17, e[0].category);
    EXPECT_EQ(1.0, e[0].probability);
}

TEST(Classify, EqualScoresShareTheProbability)
{
    Model a({{0}}, 1);
    trainUnitVariance(a, 3);
    Models models;
    models.add(a.m);
    a.m.identifier = 2;
    models.add(a.m);
    Pattern p({4});
    Result r;
    ASSERT_EQ(0, cmath_categoryModelBayesian_classify(&models.v, &p.p, &r.r));
    const auto e = r.entries();
    ASSERT_EQ(2u, e.size());
    EXPECT_EQ(0.5, e[0].probability);
    EXPECT_EQ(0.5, e[1].probability);
    EXPECT_EQ(3, e[0].category + e[1].category);
}

TEST(Classify, RanksByDescendingProbability)
{
    // Means 0, 2, 1 at the pattern 0 give scores c, c - 2, c - 0.5: first, third, second.
    const double means[] = {0, 2, 1};
    Models models;
    for (int32_t i = 0; i < 3; ++i) {
        Model m({{0}}, 10 * (i + 1));
        trainUnitVariance(m, means[i]);
        models.add(m.m);
    }
    Pattern p({0});
    Result r;
    ASSERT_EQ(0, cmath_categoryModelBayesian_classify(&models.v, &p.p, &r.r));
    const auto e = r.entries();
    ASSERT_EQ(3u, e.size());
    const long double scores[] = {logNormal1(0, 0, 1), logNormal1(0, 2, 1), logNormal1(0, 1, 1)};
    long double total = 0;
    for (long double s : scores)
        total += std::exp(s);
    const int32_t order[] = {0, 2, 1};
    for (int32_t k = 0; k < 3; ++k) {
        const int32_t i = order[k];
        EXPECT_EQ(10 * (i + 1), e[static_cast<size_t>(k)].category) << k;
        const double expected = static_cast<double>(std::exp(scores[i]) / total);
        // Probabilities below 1, from exponentials of scores below 3: a few ulps.
        EXPECT_NEAR(expected, e[static_cast<size_t>(k)].probability, 64 * DBL_EPSILON) << k;
    }
}

// A model that has learnt nothing would score 0 (a likelihood of 1) and win
// against every trained model: a list holding one is refused, wherever it
// stands, before any model is scored or the result written.
TEST(Classify, ModelsThatHaveNotLearntAreRefused)
{
    Model trained({{0}}, 1);
    trainUnitVariance(trained, 0);
    Model noDensities({{0}}, 2);
    Model untrainedSet({{0}, {1}}, 3); // the second set never learns: its feature is invalid
    Pattern half({1, 5}, {}, {1});
    ASSERT_EQ(0, cmath_categoryModelBayesian_adapt(&untrainedSet.m, &half.p));
    ASSERT_EQ(0, cmath_categoryModelBayesian_adapt(&untrainedSet.m, &half.p));
    ASSERT_EQ((std::vector<int32_t>{2, 0}), untrainedSet.sampleCounts());
    for (Model *bad : {&noDensities, &untrainedSet})
        for (bool first : {true, false}) {
            Models models;
            if (!first)
                models.add(trained.m);
            models.add(bad->m);
            models.add(trained.m);
            Pattern p({0.5, 0.5});
            Result r;
            const cmath_categoryResult stale{42, 0.25};
            ASSERT_EQ(0, cstd_vector__pushBack(&r.r, &stale));
            EXPECT_EQ(STATUS_DEGENERATE, cmath_categoryModelBayesian_classify(&models.v, &p.p, &r.r));
            const auto e = r.entries();
            ASSERT_EQ(1u, e.size());
            EXPECT_EQ(42, e[0].category);
            EXPECT_EQ(0.25, e[0].probability);
            // Nothing was scored: the trained models' caches are still empty.
            for (int32_t i = 0; i < static_cast<int32_t>(cstd_vector__sizeOf(&models.v)); ++i) {
                const cstd_vector &densities = models[i].densities;
                const auto *d = static_cast<const cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&densities));
                for (intptr_t k = 0; k < cstd_vector__sizeOf(&densities); ++k)
                    EXPECT_EQ(0, d[k].inverseValid);
            }
        }
    // Scored alone, a model without densities still gives 0.0.
    Pattern p({0.5});
    double s = 7;
    ASSERT_EQ(0, score(noDensities, p, s));
    EXPECT_EQ(0.0, s);
}

TEST(Classify, FailingScoreStopsAtThatModel)
{
    Model good({{0}}, 1);
    trainUnitVariance(good, 0);
    Model single({{0}}, 2); // one sample: a zero covariance, degenerate
    ASSERT_EQ(0, single.adapt({5}));
    Models models;
    models.add(good.m);
    models.add(single.m);
    models.add(good.m);
    Pattern p({0.5});
    Result r;
    EXPECT_EQ(STATUS_DEGENERATE, cmath_categoryModelBayesian_classify(&models.v, &p.p, &r.r));
    // Scoring fills a density's cache: the model before the failure was scored,
    // the one after it was not.
    auto densityOf = [](cmath_categoryModelBayesian &m) -> cmath_PDFMultivariateNormal & {
        void *b = nullptr;
        EXPECT_EQ(0, cstd_vector__getBegin(&m.densities, &b));
        return *static_cast<cmath_PDFMultivariateNormal *>(b);
    };
    EXPECT_EQ(1, densityOf(models[0]).inverseValid);
    EXPECT_EQ(0, densityOf(models[2]).inverseValid);
    EXPECT_EQ(3u, r.entries().size());

    // More densities than sets in any model stops the classification too.
    Model inconsistent({{0}}, 3);
    trainUnitVariance(inconsistent, 0);
    inconsistent.setSets({});
    Models second;
    second.add(good.m);
    second.add(inconsistent.m);
    EXPECT_EQ(STATUS_MODEL_INCONSISTENT, cmath_categoryModelBayesian_classify(&second.v, &p.p, &r.r));
}

TEST(Scoring, AllocatesNothingInSteadyState)
{
    // Sets of 16 and 4 features over 20; 40 pseudo-random samples (a linear
    // congruential generator) give well-conditioned covariances.
    uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0) - 0.5;
    };
    testing_support::FeatureSets sets(2);
    for (int32_t i = 0; i < 16; ++i)
        sets[0].push_back(i);
    sets[1] = {16, 17, 18, 19};
    Models models;
    for (int32_t id = 1; id <= 3; ++id) {
        Model m(sets, id);
        for (int32_t k = 0; k < 40; ++k) {
            std::vector<double> v(20);
            for (double &x : v)
                x = next() + 0.1 * id;
            ASSERT_EQ(0, m.adapt(v));
        }
        models.add(m.m);
    }
    std::vector<double> values(20), uncertainties(20);
    for (size_t i = 0; i < 20; ++i) {
        values[i] = next();
        uncertainties[i] = 0.01 * (1.0 + static_cast<double>(i));
    }
    Pattern plain(values);
    Pattern uncertain(values, uncertainties);
    Result r;
    // Pattern's operator& gives the record itself.
    for (cmath_featurePattern *p : {&plain, &uncertain}) {
        double s = 0;
        ASSERT_EQ(0, cmath_categoryModelBayesian_matchScore(&models[0], p, &s));
        ASSERT_EQ(0, cmath_categoryModelBayesian_classify(&models.v, p, &r.r)); // warms the caches
        const int64_t before = testing_support::allocations();
        for (int k = 0; k < 200; ++k) {
            ASSERT_EQ(0, cmath_categoryModelBayesian_matchScore(&models[k % 3], p, &s));
            ASSERT_EQ(0, cmath_categoryModelBayesian_classify(&models.v, p, &r.r));
        }
        EXPECT_EQ(before, testing_support::allocations()) << (p == &plain ? "plain" : "with uncertainties");
    }
}

// The match score of prepared models, each density read straight from the
// pattern at its set's indices, against the log density in long double of the
// gathered values: sets of every number of features the quadratic form takes
// apart (fewer than four, whole groups of four, one to three more, more than
// its 256 in the frame), in another order than the pattern's, two sets per
// model.
TEST(MatchScore, PreparedSetsOfEveryNumberOfFeaturesAgreeWithTheReference)
{
    std::mt19937_64 rng(0x5C0FEu);
    std::normal_distribution<double> normal;
    for (size_t d : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 13u, 19u, 30u, 260u}) {
        SCOPED_TRACE("d " + std::to_string(d));
        // Set 0 reads features d + 1, d, ..., 2 of a pattern of d + 2; set 1
        // features 1 and 0.
        std::vector<int32_t> first;
        for (size_t k = 0; k < d; ++k)
            first.push_back(static_cast<int32_t>(d + 1 - k));
        const testing_support::FeatureSets sets = {first, {1, 0}};
        Model model(sets);
        auto sample = [&] {
            std::vector<double> x(d + 2);
            for (size_t k = 0; k < d + 2; ++k)
                x[k] = 2.0 * static_cast<double>(k) + normal(rng) + 0.5 * (k > 0 ? x[k - 1] : 0.0);
            return x;
        };
        for (size_t i = 0; i < 3 * d + 5; ++i)
            ASSERT_EQ(0, model.adapt(sample()));
        ASSERT_EQ(0, cmath_categoryModelBayesian_prepare(&model.m));
        for (int trial = 0; trial < 4; ++trial) {
            const std::vector<double> x = sample();
            long double expected = 0;
            for (size_t s = 0; s < sets.size(); ++s) {
                const cmath_PDFMultivariateNormal &density = model.density(static_cast<int32_t>(s));
                ASSERT_EQ(1, density.inverseValid);
                std::vector<double> gathered;
                for (int32_t j : sets[s])
                    gathered.push_back(x[static_cast<size_t>(j)]);
                expected += normal_test::referenceLogDensity(gathered, {}, {}, normal_test::elements(density.mean),
                                                             normal_test::elements(density.covariance))
                                .logValue;
            }
            Pattern p(x);
            double value = 0;
            ASSERT_EQ(0, score(model, p, value));
            EXPECT_NEAR(static_cast<double>(expected), value, 1e-10 * std::fabs(static_cast<double>(expected)));
        }
    }
}
